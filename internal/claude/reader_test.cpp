/*
 * Checks the reader against a fake service that records the requests it gets and plays scripted
 * replies. The fixture's Make points a reader at that service, and Refusal unpacks a failed read
 * into its sentence and its settings flag. The tests of Split follow the path of a file: the key,
 * pasted text, the request sent, the size limits, unreadable files and the service's failures. The
 * Explain tests leave the service out and hand over errors built by hand. The sentences are
 * spelled out here word for word, so changing one in the reader means changing it here too.
 */
#include "internal/claude/reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "internal/base/base64.h"
#include "internal/base/json.h"
#include "internal/claude/claude_test.h"

namespace tovanel::claude {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Failure;
using testing::FakeService;

// Just enough leading bytes for the sniffer to name the type; the rest of a test file is filler.
constexpr std::string_view kPNG = "\x89PNG\r\n\x1A\n";
constexpr std::string_view kPDF = "%PDF-1.7\n";

// A file of exactly n bytes that starts with the signature.
std::string FileOf(std::string_view signature, size_t n) {
  // The filler follows the signature. An n below the signature's length would cut the signature
  // itself, so keep n larger.
  std::string f(signature);
  f.resize(n, 'x');
  return f;
}

// GoogleTest builds a new fixture for each test, so the record of requests starts out empty every
// time.
class ReaderTest : public ::testing::Test {
 protected:
  // A blank key may be passed on purpose, to get a reader that has a client but isn't ready.
  RundownReader Make(std::string key = "sk-test") const {
    RundownReader r;
    r.Client = std::make_shared<Client>(Client{.Key = std::move(key), .URL = service_.URL(), .Retry = 1ms});
    return r;
  }
  // The sentence and the settings flag of a failed read.
  static std::pair<std::string, bool> Refusal(const base::Result<std::vector<cues::Draft>>& got) {
    // EXPECT with an early return, because ASSERT works only in functions that return void. The
    // return also keeps error() from being called on a result that holds a value.
    EXPECT_FALSE(got);
    if (got) return {"", false};
    const auto* re = base::As<cues::ReadError>(got.error());
    EXPECT_NE(re, nullptr) << got.error().Message();
    // Handing back the raw message lets the caller's own comparison show what came instead of the
    // sentence.
    if (re == nullptr) return {got.error().Message(), false};
    // The message must be the sentence alone, so that nothing of the wrapped cause reaches the
    // person.
    EXPECT_EQ(got.error().Message(), re->Text);
    return {re->Text, re->Setup};
  }

  FakeService service_;
};

// Stands outside the fixture because the Explain tests compare with it as well.
const std::string kNoKey =
    "The AI reader isn't set up yet: add an Anthropic API key in Settings › Assistant. Or paste the rundown's text "
    "instead.";

TEST(RundownReader, NameReadsReady) {
  RundownReader r;
  EXPECT_EQ(r.Name(), "AI");
  EXPECT_FALSE(r.Ready());
  // A client is set here, but its key is only blanks, so the reader still isn't ready.
  r.Client = std::make_shared<Client>(Client{.Key = "  "});
  EXPECT_FALSE(r.Ready());
  r.Client = std::make_shared<Client>(Client{.Key = "sk"});
  EXPECT_TRUE(r.Ready());

  // HEIC passes although the service is never sent one: Reads asks only whether the reader takes
  // the file on. The row with "application/pdfx" shows that the PDF type is no mere prefix.
  const std::pair<std::string, bool> cases[] = {
      {"image/png", true},
      {"IMAGE/HEIC; q=1", true},
      {" image/* ", true},
      {"application/pdf ", true},
      {"application/pdf;x=1", true},
      {"text/plain", false},
      {"", false},
      {"application/octet-stream", false},
      {"application/pdfx", false},
  };
  for (const auto& [kind, want] : cases) EXPECT_EQ(r.Reads(kind), want) << kind;
}

// Covers both ways of not being ready, no client and a blank key, each with pasted text and with a
// picture. Pasted text would need no service, yet it is refused too.
TEST_F(ReaderTest, WithoutAKeyNothingIsRead) {
  for (RundownReader r : {RundownReader{}, Make(" \t ")}) {
    for (const cues::Source& src : {cues::Source{.Text = "9:00 Welcome"}, cues::Source{.File = FileOf(kPNG, 100)}}) {
      auto [text, setup] = Refusal(r.Split(base::Context(), src));
      EXPECT_EQ(text, kNoKey);
      EXPECT_TRUE(setup);
    }
  }
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(ReaderTest, PastedTextGoesToTheTextImporter) {
  cues::Source src{.Text = "Order of Service\n9:00 Welcome - all\n  bring water"};
  auto got = Make().Split(base::Context(), src);
  ASSERT_TRUE(got) << got.error().Message();
  // Compares with the text importer's own result, so a change in how it splits text doesn't break
  // this test.
  EXPECT_EQ(*got, *cues::TextImporter().Split(base::Context(), src));
  // Three lines give one draft: neither the heading nor the indented line becomes a cue of its
  // own.
  EXPECT_EQ(got->size(), 1u);
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(ReaderTest, TheRequest) {
  // The raw strings join into one JSON text with three cues: one with stray blanks, a line break
  // and a colon, one with a blank name, and one whose time is no time.
  service_.Script(
      {{200, Answer({R"({"cues":[{"name":" Welcome \n all:","notes":" the pastor ","time":"9:30 am"},)"
                     R"({"name":" ","notes":"","time":""},{"name":"Prayer","notes":"","time":"soon"}]})"})}});
  std::string file = FileOf(kPNG, 300);
  // Both the declared type and the file name say PDF, while the bytes say PNG.
  auto got = Make().Split(base::Context(), {.File = file, .Type = "application/pdf", .FileName = "sheet.pdf"});
  ASSERT_TRUE(got) << got.error().Message();
  // The drafts come back tidied.
  const std::vector<cues::Draft> want = {{"Welcome all", "the pastor", "09:30"}, {"Prayer", "", ""}};
  EXPECT_EQ(*got, want);

  auto seen = service_.Requests();
  // Exactly one request, so a read that succeeds is not sent twice.
  ASSERT_EQ(seen.size(), 1u);
  base::Json body = seen[0].JSON();
  // The next check compares the request with the function's own text and would pass whatever that
  // said. Only this size notices an edit to the wording.
  EXPECT_EQ(systemText().size(), 872u);
  EXPECT_EQ(body["system"], std::string(systemText()));
  // The reader leaves MaxTokens at 0, which stands for 16000.
  EXPECT_EQ(body["max_tokens"], 16000);
  // Make sets no model, so this is the client's default.
  EXPECT_EQ(body["model"], "claude-sonnet-5-5");
  // A PNG declared as a PDF goes as the picture it is.
  const base::Json& content = body["messages"][0]["content"];
  ASSERT_EQ(content.size(), 2u);
  // The dump writes an object's keys in alphabetical order, not in the order the reader set them,
  // so "source" comes before "type" here.
  EXPECT_EQ(content[0].dump(), R"({"source":{"data":")" + base::EncodeBase64(file) +
                                   R"(","media_type":"image/png","type":"base64"},"type":"image"})");
  EXPECT_EQ(content[1].dump(), R"({"text":"Read this rundown into cues, in order.","type":"text"})");
  EXPECT_EQ(
      body["output_config"].dump(),
      R"({"format":{"schema":{"additionalProperties":false,"properties":{"cues":{"items":{"additionalProperties":)"
      R"(false,"properties":{"name":{"type":"string"},"notes":{"type":"string"},"time":{"type":"string"}},)"
      R"("required":["name","notes","time"],"type":"object"},"type":"array"}},"required":["cues"],"type":"object"},)"
      R"("type":"json_schema"}})");
}

TEST_F(ReaderTest, SizeLimits) {
  // One scripted reply has to serve all five files that are sent.
  service_.Script({{200, Answer({R"({"cues":[]})"})}});
  const std::string pdf_message =
      "That PDF is too big for the AI reader (the most is 8 MB). Save just the rundown's page as a PDF or a picture, "
      "or "
      "paste its text instead.";
  const std::string picture_message =
      "That picture is too big for the AI reader (the most is 5 MB). Take a screenshot of it or save a smaller copy, "
      "or "
      "paste its text instead.";
  struct Case {
    std::string name, file, want;  // want: "" when it is sent
    std::string media;
  };
  // The sizes are written out as numbers, not taken from the reader's constants, so a changed
  // limit shows up here. 8388608 is 8 << 20 and 5242880 is 5 << 20, and each is tried at the limit
  // and one byte over. The WebP bytes contain zeros, so their length of 16 is given; otherwise the
  // text would end at the first zero.
  const Case cases[] = {
      {"a PDF of 8 MiB", FileOf(kPDF, 8388608), "", "application/pdf"},
      {"a PDF one byte over", FileOf(kPDF, 8388609), pdf_message, ""},
      {"a picture of 5 MiB", FileOf(kPNG, 5242880), "", "image/png"},
      {"a picture one byte over", FileOf(kPNG, 5242881), picture_message, ""},
      {"a JPEG", FileOf("\xFF\xD8\xFF\xE0", 100), "", "image/jpeg"},
      {"a GIF", FileOf("GIF89a", 100), "", "image/gif"},
      {"a WebP", FileOf(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16), 100), "", "image/webp"},
  };
  for (const auto& c : cases) {
    // The service's record grows through the loop, so each case looks at the difference.
    size_t before = service_.Requests().size();
    // Every file is declared a PNG, the PDFs and the JPEG included, so a right media type below
    // can only have come from the bytes.
    auto got = Make().Split(base::Context(), {.File = c.file, .Type = "image/png"});
    if (c.want.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_TRUE(got->empty());
      ASSERT_EQ(service_.Requests().size(), before + 1) << c.name;
      base::Json block = service_.Requests().back().JSON()["messages"][0]["content"][0];
      EXPECT_EQ(block["type"], c.media == "application/pdf" ? "document" : "image") << c.name;
      EXPECT_EQ(block["source"]["media_type"], c.media) << c.name;
      EXPECT_EQ(block["source"]["data"], base::EncodeBase64(c.file)) << c.name;
    } else {
      auto [text, setup] = Refusal(got);
      EXPECT_EQ(text, c.want) << c.name;
      EXPECT_FALSE(setup);
      // The limit is checked before the request is made, so an oversized file must leave the
      // record as it was.
      EXPECT_EQ(service_.Requests().size(), before) << c.name << ": nothing is sent";
    }
  }
}

TEST_F(ReaderTest, FilesItCannotOpen) {
  const std::string heic =
      "That's an iPhone photo (HEIC), which the AI reader can't open. Take a screenshot of it, or save it as JPEG or "
      "PNG, or paste its text instead.";
  const std::string other =
      "The AI reader can't open that file. Save the rundown as a PDF, JPEG or PNG, or paste its text instead.";
  struct Case {
    std::string name;
    cues::Source src;
    std::string want;
  };
  // The length is given because the text starts with a zero byte and would otherwise be empty. It
  // is split in two because f is a hex digit: written together, the escape would run on and
  // swallow the first letter of "ftyp".
  const std::string ftyp(
      "\0\0\0\x18"
      "ftypheic",
      12);
  // The first row names HEIC only in the file name, the second only in the declared type, so each
  // source of the hint is tried alone. BMP and TIFF are declared as pictures, which Reads accepts,
  // and still can't be sent.
  const Case cases[] = {
      {".HEIC in capitals", {.File = ftyp, .Type = "application/octet-stream", .FileName = "IMG_0042.HEIC"}, heic},
      {"a declared type that mentions heif", {.File = ftyp, .Type = "image/heif-sequence"}, heic},
      {"a BMP", {.File = std::string("BM\x36\0\0\0", 6), .Type = "image/bmp", .FileName = "sheet.bmp"}, other},
      {"a TIFF", {.File = std::string("II*\0", 4), .Type = "image/tiff", .FileName = "sheet.tif"}, other},
      {"text said to be a picture", {.File = "9:00 Welcome", .Type = "image/png"}, other},
  };
  for (const auto& c : cases) {
    auto [text, setup] = Refusal(Make().Split(base::Context(), c.src));
    EXPECT_EQ(text, c.want) << c.name;
    EXPECT_FALSE(setup) << c.name;
  }
  EXPECT_TRUE(service_.Requests().empty());
}

// Sends each reply through the real client, so this also checks that the client builds the errors
// that Explain looks for.
TEST_F(ReaderTest, TheServicesAnswersInWords) {
  struct Case {
    std::string name;
    testing::Reply reply;
    std::string want;
    bool setup;
  };
  // The first row's text is cut off in the middle of its JSON, so the stop reason must win over
  // the broken text. The request that is too large comes as a 400 and is known by its message
  // alone. "<html>" is no JSON at all, whereas the answer of the wrong shape is valid JSON whose
  // content is an object and not a list, and the two get different sentences.
  const Case cases[] = {
      {"stopped at the token limit",
       {200, Answer({R"({"cues":[)"}, "max_tokens")},
       "That rundown is too long for the AI reader to finish. Read it a page at a time, or paste its text instead.",
       false},
      {"refused",
       {200, Answer({""}, "refusal")},
       "The AI reader wouldn't read that file. Paste the rundown's text instead.",
       false},
      {"a request too large",
       {400, Failure("invalid_request_error", "request size exceeds the 32 MB limit")},
       "That file is too big for the AI reader. Take a screenshot of the rundown or save a smaller copy, or paste its "
       "text instead.",
       false},
      {"another bad request",
       {400, Failure("invalid_request_error", "messages: text content blocks must be non-empty")},
       "The AI reader couldn't read that file. Try a clearer picture or a PDF, or paste the rundown's text instead.",
       false},
      {"text that isn't JSON",
       {200, Answer({"Here are the cues"})},
       "The AI reader's answer didn't make sense. Try again, or paste the rundown's text instead.",
       false},
      {"an answer that isn't JSON",
       {200, "<html>"},
       "The AI reader's answer didn't make sense. Try again, or paste the rundown's text instead.",
       false},
      {"an answer of the wrong shape",
       {200, R"({"content":{"type":"text"}})"},
       "The AI reader couldn't read that file. Try again, or paste the rundown's text instead.",
       false},
      {"a bad key",
       {401, Failure("authentication_error", "invalid x-api-key")},
       "Anthropic turned down the API key in Settings › Assistant. Check the key there (copy it again from your "
       "Anthropic account), or paste the rundown's text instead.",
       true},
  };
  for (const auto& c : cases) {
    service_.Script({c.reply});
    auto [text, setup] = Refusal(Make().Split(base::Context(), {.File = FileOf(kPDF, 100)}));
    EXPECT_EQ(text, c.want) << c.name;
    EXPECT_EQ(setup, c.setup) << c.name;
  }

  // No cues at all is an answer too.
  service_.Script({{200, Answer({R"({"cues":[]})"})}});
  auto none = Make().Split(base::Context(), {.File = FileOf(kPDF, 100)});
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
}

TEST(Explain, EveryRowInOrder) {
  // Type and text may be left out, so a row can show that the status alone decides.
  auto api = [](int status, std::string type = "", std::string text = "") {
    return base::MakeError(APIError{.Status = status, .Type = std::move(type), .Text = std::move(text)});
  };
  // The error goes in twice, as the field and as the wrapped cause; the cause is what lets Is find
  // a deadline inside.
  auto net = [](bool timeout, base::Error err) {
    return base::MakeError(NetError{.Timeout = timeout, .Err = err}, err);
  };
  const std::string slow =
      "The AI reader took too long to answer. Try again, try a smaller picture, or paste the rundown's text instead.";
  const std::string unreachable =
      "Tovanel couldn't reach Anthropic's AI service. Check this computer's internet connection and try again, or "
      "paste the rundown's text instead.";
  const std::string bad_key =
      "Anthropic turned down the API key in Settings › Assistant. Check the key there (copy it again from your "
      "Anthropic account), or paste the rundown's text instead.";
  const std::string billing =
      "The Anthropic account behind that API key needs billing set up or more credit. Check it in your Anthropic "
      "account, or paste the rundown's text instead.";
  const std::string permission =
      "That Anthropic API key isn't allowed to read files. Check the key in Settings › Assistant, or paste the "
      "rundown's text instead.";
  const std::string model =
      "The AI model chosen in Settings › Assistant isn't available to that API key. Clear the model there to use "
      "the default, or paste the rundown's text instead.";
  const std::string too_big =
      "That file is too big for the AI reader. Take a screenshot of the rundown or save a smaller copy, or paste its "
      "text instead.";
  const std::string busy =
      "The AI reader is busy (too many requests on this API key). Wait a minute and try again, or paste the rundown's "
      "text instead.";
  const std::string trouble =
      "Anthropic's AI service is having trouble right now. Try again in a few minutes, or paste the rundown's text "
      "instead.";
  const std::string other_api =
      "The AI reader couldn't read that file. Try a clearer picture or a PDF, or paste the rundown's text instead.";
  const std::string nonsense =
      "The AI reader's answer didn't make sense. Try again, or paste the rundown's text instead.";
  const std::string anything = "The AI reader couldn't read that file. Try again, or paste the rundown's text instead.";
  struct Case {
    std::string name;
    base::Error err;
    std::string want;
    bool setup;
  };
  // Rows that test a type use status 400, which has no sentence of its own, so the type must have
  // decided. "401 before the size" holds two reasons at once and pins which of them wins. The
  // wrapped rows show that a cause is found under further text.
  const Case cases[] = {
      {"no key", ErrNoKey, kNoKey, true},
      {"no key, wrapped", base::Wrap(ErrNoKey, "reading"), kNoKey, true},
      {"a network time-out", net(true, base::NewError("Post: timed out")), slow, false},
      {"the deadline inside a network error", net(false, base::Wrap(base::ErrDeadlineExceeded, "Post")), slow, false},
      {"another network error", net(false, base::NewError("connection refused")), unreachable, false},
      {"the deadline", base::Wrap(base::ErrDeadlineExceeded, "reading"), slow, false},
      {"max_tokens", base::MakeError(StopError{.Reason = "max_tokens"}),
       "That rundown is too long for the AI reader to finish. Read it a page at a time, or paste its text instead.",
       false},
      {"another stop", base::MakeError(StopError{.Reason = "refusal"}),
       "The AI reader wouldn't read that file. Paste the rundown's text instead.", false},
      {"401", api(401), bad_key, true},
      {"authentication_error", api(400, "authentication_error"), bad_key, true},
      {"402", api(402), billing, true},
      {"billing_error", api(400, "billing_error"), billing, true},
      {"403", api(403), permission, true},
      {"permission_error", api(400, "permission_error"), permission, true},
      {"404", api(404), model, true},
      {"not_found_error", api(400, "not_found_error"), model, true},
      {"413", api(413), too_big, false},
      {"request_too_large", api(400, "request_too_large"), too_big, false},
      {"a message about size", api(400, "invalid_request_error", "image exceeds 5 MB maximum"), too_big, false},
      {"401 before the size", api(401, "", "too large: 100 pages"), bad_key, true},
      {"429", api(429), busy, false},
      {"rate_limit_error", api(400, "rate_limit_error"), busy, false},
      {"500", api(500), trouble, false},
      {"529", api(529, "overloaded_error"), trouble, false},
      {"another status", api(418), other_api, false},
      {"a wrapped status", base::Wrap(api(400, "invalid_request_error", "bad"), "reading"), other_api, false},
      {"JSON in the text", base::NewError("claude: the answer isn't the JSON asked for: x"), nonsense, false},
      {"lower-case json is not enough", base::NewError("json: cannot read"), anything, false},
      {"anything else", base::NewError("something"), anything, false},
  };
  for (const auto& c : cases) {
    base::Error e = Explain(c.err);
    const auto* re = base::As<cues::ReadError>(e);
    // ASSERT here, because the next lines read through the pointer.
    ASSERT_NE(re, nullptr) << c.name;
    EXPECT_EQ(re->Text, c.want) << c.name;
    EXPECT_EQ(re->Setup, c.setup) << c.name;
    EXPECT_EQ(e.Message(), c.want) << c.name;
    // The client's error stays reachable behind the sentence.
    EXPECT_TRUE(base::Is(e, c.err)) << c.name;
  }
}

TEST(Explain, TooBig) {
  // The capitals show that case is ignored. "too large" and "size is wrong" each have a word from
  // one list only, and so fail.
  const std::pair<std::string, bool> cases[] = {
      {"request size exceeds model context window", true},
      {"Image is TOO LARGE: 9000 pixels of DIMENSIONS", true},
      {"the PDF has too big a number of pages", true},
      {"file too big: 40 MB", true},
      {"exceeds 10000 bytes", true},
      {"too large", false},
      {"size is wrong", false},
      {"", false},
  };
  for (const auto& [msg, want] : cases) EXPECT_EQ(tooBig(msg), want) << msg;
}

}  // namespace
}  // namespace tovanel::claude
