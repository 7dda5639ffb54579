/*
 * Turns error-level log lines into one-line explanations on standard error. A sink is handed the
 * logged line and perhaps an explanation; when there is none it falls back on explain_unexplained,
 * which tries exact codes first and message prefixes after them. StderrExplainSink prints the
 * result whole, BriefCauseSink only after boot codes and cut short by in_short. Both print through
 * write_line, which keeps a message to a single line.
 */
#include "explain_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace tarn::player {

namespace {

// One whole line in one write, control characters shown as '?'.
void write_line(engine::TextView text) {
  engine::Text shown(text);
  for (char16_t& c : shown) {
    // A line end inside the text would split the message: "a\nb" goes out as "a?b". The closing
    // '\n' is added after this loop, so it is kept.
    if (c < 0x20) c = u'?';
  }
  std::string line = engine::to_utf8(shown) + '\n';
  // The write below bypasses stdio, so text still buffered for stderr has to go out first to keep
  // its place before this line.
  std::fflush(stderr);
  const char* data = line.data();
  std::size_t left = line.size();
  // write may take only part of the data: if 60 of 100 bytes went out, the next round sends the
  // last 40.
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // standard error is gone; an explanation is not worth a fault
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

engine::Text explain_unexplained(engine::TextView logged) {
  struct Known {
    engine::TextView code;
    engine::TextView meaning;
  };
  static constexpr Known kCodes[] = {
      {u"B01",
       u"the boot component started again in this process (a second BootAotMono in the boot "
       u"scene, or the boot scene loaded twice): this start only switched to its scene"},
      {u"B02",
       u"the scene bundle that the boot scene's sceneBundle field names opened from neither "
       u"the write root nor streaming/"},
      {u"11",
       u"the code bundle that the boot scene's dllBundle field names opened from neither the "
       u"write root nor streaming/"},
      {u"12",
       u"code under the write root was refused (its reason is in reason.txt beside the copy "
       u"set aside under files/hot-update/set-aside/)"},
      {u"21", u"the code bundle has no entry named by the boot scene's dllName field"},
      {u"22", u"the code bundle's manifest entry cannot be read"},
      {u"31", u"a manifest line names no entry of the code bundle"},
      {u"32", u"a manifest line names an entry of length 0"},
      {u"33", u"a manifest line names an entry that cannot be read"},
  };
  for (const Known& known : kCodes) {
    if (logged == known.code) return engine::Text(known.code) + u": " + engine::Text(known.meaning);
  }
  if (logged.starts_with(u"engine: ")) return u"engine: the line above says all the engine knows";
  // Has to be tested before the plain "hot update: " prefix below, which matches these lines too.
  if (logged.starts_with(u"hot update: cannot set aside ")) {
    return u"hot update: the refused or stale copy stays where it is, as it could not be moved "
           u"into files/hot-update/set-aside/; this start runs the shipped code instead";
  }
  if (logged.starts_with(u"hot update: ")) {
    return u"hot update: the update's bookkeeping under files/hot-update/ (its trial record) "
           u"could not be written or removed, for the reason the line gives";
  }
  return u"the line above comes from a file request or from managed code; nothing more is known";
}

void StderrExplainSink::after_error(engine::TextView logged,
                                    const std::optional<engine::Text>& explanation) {
  write_line(explanation ? *explanation : explain_unexplained(logged));
}

void StderrExplainSink::note(engine::TextView text) {
  write_line(u"note: " + engine::Text(text));
}

// Judges the shape alone: "21" and "B02" pass, "B2" and "123" do not. "99" passes as well, and
// with no entry in kCodes it gets the general text that ends explain_unexplained.
bool is_boot_code(engine::TextView logged) {
  const auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  if (logged.size() == 2) return digit(logged[0]) && digit(logged[1]);
  return logged.size() == 3 && logged[0] == u'B' && digit(logged[1]) && digit(logged[2]);
}

// "a; b" gives "a". Without "; " find returns npos, and substr then keeps the whole text.
engine::Text in_short(engine::TextView explanation) {
  return engine::Text(explanation.substr(0, explanation.find(u"; ")));
}

void BriefCauseSink::after_error(engine::TextView logged,
                                 const std::optional<engine::Text>& explanation) {
  // Other error lines (an engine fault, a managed exception) say their cause themselves.
  if (!is_boot_code(logged)) return;
  write_line(in_short(explanation ? *explanation : explain_unexplained(logged)));
  if (pointed_at_explain_) return;
  pointed_at_explain_ = true;
  write_line(
      u"tarn-player: run with --explain for the whole of each cause (files, entries, "
      u"lines) and for notes on what went wrong without an error line");
}

void BriefCauseSink::notice(engine::TextView text) {
  write_line(u"note: " + engine::Text(text));
}

}  // namespace tarn::player
