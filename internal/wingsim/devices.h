#pragma once
// What the console reports on its AES50 ports (A, B, C) and its
// StageConnect port, in the short text forms the sim command's flags and the
// "/$sim/" test addresses take:
//
//   ParseAES50("B=S16,DL32/OK/0/17");     // port B, two boxes, status, errors
//   ParseStageConnect("DN4816-O/OK/32/0"); // devices, status, down, up
//
// The device lists are kept as written (not upper-cased): they are what the
// console shows.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tovanel::wingsim {

struct AES50Report {
  std::string Port;    // "A", "B" or "C" once shown
  std::string Boxes;   // the boxes in chain order, joined by ","
  std::string Status;  // empty: "OK" with boxes, "-" without
  int64_t Corrected = 0;
  int64_t Uncorrected = 0;
};

struct StageConnectReport {
  std::string Devices;
  std::string Status;  // empty: "OK" with devices, "-" without
  int64_t Down = 32;
  int64_t Up = 0;
};

// PORT=BOXES[/STATUS[/CORRECTED[/UNCORRECTED]]]; the port is upper-cased
// but not checked here.
base::Result<AES50Report> ParseAES50(std::string_view text);
// DEVICES[/STATUS[/DOWN[/UP]]]; an empty text is an empty list.
base::Result<StageConnectReport> ParseStageConnect(std::string_view text);

}  // namespace tovanel::wingsim
