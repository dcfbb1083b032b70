#pragma once
// The band file as one row per input, in channel order, and the CSV
// paperwork made from it: the input list and the power list a venue asks
// for.

#include <optional>
#include <string>
#include <vector>

#include "internal/band/file.h"

namespace tovanel::band {

// One input of the band.
struct InputRow {
  std::string Channel;    // decimal digits; empty for no channel
  std::string Source;     // the source's name
  std::string Musician;   // who brings it: a name, "playback" or "playback (<operator>)", or "venue"
  std::string Port;       // the console input
  std::string Kind;       // kind, "(mic)", ", wireless", ", stereo"
  std::string Connector;
  std::string Phantom;    // "48V" or empty
  std::string Stand;
  std::string Buses;      // joined with ", "
  std::string Monitor;    // the musician's monitor mix
  std::string PreampDB;   // shortest decimal, empty when unset
  std::string Notes;
  std::string Type;       // a plain word for the kind, with wireless and stereo
  std::string MicDI;      // the mic, "DI", "line" or the wireless kind
  const ConsoleColor* Color = nullptr;  // the source's console colour, in the band file; null when unset
  bool Wireless = false;  // a wireless mic whose receiver the band brings
};

// The rows of every musician's sources, the playback tracks and the venue's
// mics (room mic, talkback, MD mic), stably sorted by channel with rows
// without one last. The rows point into the file for their colours.
std::vector<InputRow> InputRows(const File& f);

// One CSV document: the UTF-8 byte-order mark, the header, the rows; commas
// between fields, a line feed after each record; a field with a comma, a
// double quote, a CR or LF, or a leading blank is quoted (RFC 4180).
std::string WriteCSV(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

// A text cell of a sheet that a spreadsheet would read as a formula (first
// character =, +, - or @) gets an apostrophe in front, so a list made from
// someone else's band file cannot run anything when a venue opens it.
std::string CSVText(std::string_view cell);

// "input-list.csv": 12 columns from Channel to Notes.
std::string InputListCSV(const File& f);
// "power.csv": who, stage area, outlets, watts, for, status; then TOTAL.
std::string PowerCSV(const File& f);

// The stage area of a position: CS, SL, SR, DSC, USC, DSL, DSR, USL or USR.
std::string StageArea(const Stage& stage, const Position& pos);

}  // namespace tovanel::band
