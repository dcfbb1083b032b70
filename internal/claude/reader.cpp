// Pictures and PDFs of a run sheet through the AI service, and the words
// for everything that can go wrong on the way.

#include "internal/claude/reader.h"

#include "internal/base/base64.h"
#include "internal/base/sniff.h"
#include "internal/base/text.h"
#include "internal/claude/client_internal.h"
#include "internal/claude/request_internal.h"

namespace tovanel::claude {
namespace {

// The reader's test pins the size of this text, so an edit here needs the number there changed as
// well. The schema requires all three fields of a cue, which is why the text says when notes and
// time are to be empty instead of left out.
constexpr std::string_view kSystemText =
    "You read a rundown sheet (an order of service, run of show, cue sheet or program) from a picture or a PDF, for "
    "the sound engineer's timeline.\n"
    "\n"
    "Return every item on the sheet, in the order it happens, as one cue each:\n"
    "- name: the item, short, as the sheet says it (\"Welcome\", \"Amazing Grace\", \"Offering\"). At most 60 "
    "characters.\n"
    "- notes: what the sound engineer would want to know about it, from the sheet: who leads it, who sings or "
    "speaks, a key, the instruments, \"video\", \"mics on the choir\". Empty when the sheet says nothing more.\n"
    "- time: the time of day the sheet gives for that item, as 24-hour HH:MM (\"09:30\", \"13:05\"). Empty when the "
    "sheet gives no time for it; never guess one.\n"
    "\n"
    "Leave out the sheet's title, headings, page numbers, church or venue details, and anything that isn't an item "
    "in the running order. If the sheet isn't a rundown at all, return no cues.";

constexpr std::string_view kAsk = "Read this rundown into cues, in order.";

// Compared whole with the sniffed type once its parameters are cut off, so an entry must be lower
// case and bare.
constexpr std::string_view kPictureTypes[] = {"image/jpeg", "image/png", "image/gif", "image/webp"};

// The answer's shape: {"cues": [{"name", "notes", "time"}]}, nothing else.
Block answerSchema() {
  Block text = {{"type", "string"}};
  Block cue = {{"type", "object"},
               {"properties", {{"name", text}, {"notes", text}, {"time", text}}},
               {"required", {"name", "notes", "time"}},
               {"additionalProperties", false}};
  // The doubled braces around "cues" make an object with one member. With one pair fewer, nlohmann
  // would build a two-element array out of the name and its value.
  return {{"type", "object"},
          {"properties", {{"cues", {{"type", "array"}, {"items", cue}}}}},
          {"required", {"cues"}},
          {"additionalProperties", false}};
}

// For refusals decided here, before anything is sent: there is no client error to wrap, unlike
// those that Explain makes.
base::Error refusal(std::string text, bool setup = false) {
  return base::MakeError(cues::ReadError{.Text = std::move(text), .Setup = setup});
}

// Case counts, so callers lower the text first.
bool containsAny(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (s.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string_view systemText() { return kSystemText; }

// The null test comes first because the reader may have no client at all. A key of nothing but
// blanks counts as no key.
bool RundownReader::Ready() const { return Client != nullptr && Client->Configured(); }

// Takes more than Split can send: "IMAGE/HEIC; q=1" becomes "image/heic" and passes, and Split
// then refuses the file with a sentence of its own. The PDF type is compared whole, so
// "application/pdfx" fails.
bool RundownReader::Reads(std::string_view kind) const {
  std::string type = base::ToLowerUnicode(base::TrimSpaceUnicode(kind.substr(0, kind.find(';'))));
  return base::HasPrefix(type, "image/") || type == "application/pdf";
}

base::Result<std::vector<cues::Draft>> RundownReader::Split(const base::Context& ctx, const cues::Source& src) const {
  // Without a key nothing is read, pasted text included: the page then
  // says that the reader needs setting up.
  if (!Ready()) return std::unexpected(Explain(ErrNoKey));
  // An empty File alone marks pasted text. This path makes no request.
  if (src.File.empty()) return cues::TextImporter().Split(ctx, src);

  // What the file's own bytes say it is; the declared type plays no part.
  std::string sniffed = base::SniffContentType(std::string_view(src.File).substr(0, base::kSniffLength));
  // A sniffed type can carry parameters after a semicolon, and the comparisons below need the bare
  // type.
  sniffed = std::string(base::TrimSpace(std::string_view(sniffed).substr(0, sniffed.find(';'))));

  Block file;
  if (sniffed == "application/pdf") {
    // The limit counts the raw bytes, and a file of exactly 8388608 passes. In base64 that grows
    // by a third, to about 11.2 million characters in the request. The shift by 20 in the message
    // turns the bytes back into 8.
    if (src.File.size() > kMostPDFBytes) {
      return std::unexpected(refusal(fmt::format(
          "That PDF is too big for the AI reader (the most is {} MB). Save just the rundown's page as a PDF "
          "or a picture, or paste its text instead.",
          kMostPDFBytes >> 20)));
    }
    file = {
        {"type", "document"},
        {"source", {{"type", "base64"}, {"media_type", "application/pdf"}, {"data", base::EncodeBase64(src.File)}}}};
  } else if (std::find(std::begin(kPictureTypes), std::end(kPictureTypes), sniffed) != std::end(kPictureTypes)) {
    if (src.File.size() > kMostPictureBytes) {
      return std::unexpected(refusal(
          fmt::format("That picture is too big for the AI reader (the most is {} MB). Take a screenshot of it or save "
                      "a smaller copy, or paste its text instead.",
                      kMostPictureBytes >> 20)));
    }
    // The media type sent is the sniffed one, so a PNG declared as a PDF still goes out as
    // image/png.
    file = {{"type", "image"},
            {"source", {{"type", "base64"}, {"media_type", sniffed}, {"data", base::EncodeBase64(src.File)}}}};
  } else {
    // The bytes have already ruled the file out, so the name and the declared type only choose the
    // sentence. "IMG_0042.HEIC" matches once lowered.
    std::string hint = base::ToLowerUnicode(src.FileName + " " + src.Type);
    if (containsAny(hint, {"heic", "heif"})) {
      return std::unexpected(
          refusal("That's an iPhone photo (HEIC), which the AI reader can't open. Take a screenshot of it, or save it "
                  "as JPEG or PNG, or paste its text instead."));
    }
    return std::unexpected(refusal(
        "The AI reader can't open that file. Save the rundown as a PDF, JPEG or PNG, or paste its text instead."));
  }

  Request req;
  req.System = std::string(kSystemText);
  // The file comes first and the request to read it second; the test checks this order.
  req.Content = {std::move(file), Block{{"type", "text"}, {"text", kAsk}}};
  req.Schema = answerSchema();
  std::vector<cues::Draft> drafts;
  // The callback fills drafts by reference, so they may be used only after the error has been
  // checked.
  base::Error err = Client->JSON(ctx, req, [&](const base::Json& j) { base::ReadField(j, "cues", drafts); });
  if (err) return std::unexpected(Explain(err));
  // The schema fixes the shape of a cue but not its wording. Tidying turns "9:30 am" into "09:30",
  // empties a time such as "soon" and drops a cue with a blank name.
  return cues::CleanDrafts(drafts);
}

// The first match wins, so the order of the tests is part of the result. Is and As look through
// wrapped errors, so a cause is found however deep it lies.
base::Error Explain(const base::Error& err) {
  // Keeps err as the cause behind the sentence, so callers can still test for the client's own
  // error.
  auto say = [&](std::string_view text, bool setup = false) {
    return base::MakeError(cues::ReadError{.Text = std::string(text), .Setup = setup}, err);
  };
  constexpr std::string_view kTooSlow =
      "The AI reader took too long to answer. Try again, try a smaller picture, or paste the rundown's text instead.";

  if (base::Is(err, ErrNoKey)) {
    return say(
        "The AI reader isn't set up yet: add an Anthropic API key in Settings › Assistant. Or paste the rundown's "
        "text instead.",
        true);
  }
  // A network error can hold the deadline inside it. That has to be asked before the sentence
  // about the connection, or a slow answer would send the person to check their internet.
  if (const auto* ne = base::As<NetError>(err)) {
    if (ne->Timeout || base::Is(err, base::ErrDeadlineExceeded)) return say(kTooSlow);
    return say(
        "Tovanel couldn't reach Anthropic's AI service. Check this computer's internet connection and try again, or "
        "paste the rundown's text instead.");
  }
  // The same deadline when it arrives without a network error around it.
  if (base::Is(err, base::ErrDeadlineExceeded)) return say(kTooSlow);
  if (const auto* stop = base::As<StopError>(err)) {
    if (stop->Reason == "max_tokens") {
      return say(
          "That rundown is too long for the AI reader to finish. Read it a page at a time, or paste its text instead.");
    }
    return say("The AI reader wouldn't read that file. Paste the rundown's text instead.");
  }
  if (const auto* api = base::As<APIError>(err)) {
    // In these rows either the status or the type is enough: a 400 with the type
    // "authentication_error" lands here too. The rows about the key stand before the one about
    // size, so a 401 that says "too large: 100 pages" is still about the key.
    if (api->Status == 401 || api->Type == "authentication_error") {
      return say(
          "Anthropic turned down the API key in Settings › Assistant. Check the key there (copy it again from your "
          "Anthropic account), or paste the rundown's text instead.",
          true);
    }
    if (api->Status == 402 || api->Type == "billing_error") {
      return say(
          "The Anthropic account behind that API key needs billing set up or more credit. Check it in your Anthropic "
          "account, or paste the rundown's text instead.",
          true);
    }
    if (api->Status == 403 || api->Type == "permission_error") {
      return say(
          "That Anthropic API key isn't allowed to read files. Check the key in Settings › Assistant, or paste the "
          "rundown's text instead.",
          true);
    }
    if (api->Status == 404 || api->Type == "not_found_error") {
      return say(
          "The AI model chosen in Settings › Assistant isn't available to that API key. Clear the model there to "
          "use the default, or paste the rundown's text instead.",
          true);
    }
    // Reading the text catches size complaints that come as a plain 400, such as "image exceeds 5
    // MB maximum".
    if (api->Status == 413 || api->Type == "request_too_large" || tooBig(api->Text)) {
      return say(
          "That file is too big for the AI reader. Take a screenshot of the rundown or save a smaller copy, or paste "
          "its text instead.");
    }
    if (api->Status == 429 || api->Type == "rate_limit_error") {
      return say(
          "The AI reader is busy (too many requests on this API key). Wait a minute and try again, or paste the "
          "rundown's text instead.");
    }
    if (api->Status >= 500) {
      return say(
          "Anthropic's AI service is having trouble right now. Try again in a few minutes, or paste the rundown's "
          "text instead.");
    }
    return say(
        "The AI reader couldn't read that file. Try a clearer picture or a PDF, or paste the rundown's text instead.");
  }
  // The search is for capitals: "the answer isn't the JSON asked for" matches, while "json: cannot
  // read" falls through to the last sentence.
  if (base::Is(err, ErrAnswerSyntax) || err.Message().find("JSON") != std::string::npos) {
    return say("The AI reader's answer didn't make sense. Try again, or paste the rundown's text instead.");
  }
  return say("The AI reader couldn't read that file. Try again, or paste the rundown's text instead.");
}

// Needs a word from both lists: "exceeds 10000 bytes" has one of each, while "too large" or "size
// is wrong" alone is not enough.
bool tooBig(std::string_view message) {
  std::string m = base::ToLowerUnicode(message);
  return containsAny(m, {"exceed", "too large", "too big"}) &&
         containsAny(m, {"size", "mb", "bytes", "pages", "dimensions"});
}

}  // namespace tovanel::claude
