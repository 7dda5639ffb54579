#include "tarn/engine/file_request.h"

#include <cctype>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "file_io.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"

namespace tarn::engine {

// Shared by the request and its worker: whichever goes last frees it. The worker writes the
// result, then publishes it with `done` (release); readers look at the result only after
// seeing `done` (acquire).
namespace {

// What a request ends with: bytes, or an error text in UTF-8 (made into the engine's text on
// the reader's thread).
struct Outcome {
  std::optional<std::string> error;
  std::vector<std::byte> data;
};

}  // namespace

struct FileRequest::State {
  std::atomic<bool> done{false};
  Outcome outcome;
};

namespace {

// The local path a request names, or the reason it names none.
struct Target {
  std::string path;
  std::optional<std::string> error;
};

Target failure(std::string_view url, std::string_view reason) {
  return Target{{}, "cannot read " + std::string(url) + ": " + std::string(reason)};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The scheme of "scheme:rest" (RFC 3986: a letter, then letters, digits, '+', '-', '.'), or
// empty when `url` does not start with one. A plain path whose first segment holds a colon
// ("a:b") reads as a URL too; "./a:b" names that file.
std::string_view scheme_of(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  for (std::size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return url.substr(0, i);
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return {};
    }
  }
  return {};
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// file://[localhost]/path, with %XX escapes decoded; a query or fragment ends the path.
Target path_of_file_url(std::string_view url) {
  std::string_view rest = url.substr(std::string_view("file:").size());
  if (rest.substr(0, 2) != "//") {
    return failure(url, "a file URL must start with file://");
  }
  rest.remove_prefix(2);
  std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !equals_ignoring_case(host, "localhost")) {
    return failure(url, "host '" + std::string(host) + "' is not this machine");
  }
  if (slash == std::string_view::npos) {
    return failure(url, "no path");
  }
  std::string_view encoded = rest.substr(slash);
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string path;
  path.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path.push_back(encoded[i]);
      continue;
    }
    int high = i + 1 < encoded.size() ? hex_value(encoded[i + 1]) : -1;
    int low = i + 2 < encoded.size() ? hex_value(encoded[i + 2]) : -1;
    if (high < 0 || low < 0) {
      return failure(url, "bad percent escape at offset " +
                              std::to_string(url.size() - rest.size() + slash + i));
    }
    path.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (path.find('\0') != std::string::npos) return failure(url, "the path holds a NUL character");
  return Target{std::move(path), std::nullopt};
}

Target target_of(std::string_view url) {
  if (url.empty()) return Target{{}, "cannot read '': empty URL"};
  std::string_view scheme = scheme_of(url);
  if (scheme.empty()) return Target{std::string(url), std::nullopt};
  if (equals_ignoring_case(scheme, "file")) return path_of_file_url(url);
  return failure(url,
                 "the scheme '" + std::string(scheme) + "' is not supported (local files only)");
}

std::string reason_of(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Reads a regular file whole. Never blocks on a pipe or reads a device: only regular files
// are read.
void read_into(const std::string& path, Outcome& state) {
  if (path.find('\0') != std::string::npos) {
    std::string shown;
    for (char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    state.error = "cannot read " + shown + ": the path holds a NUL character";
    return;
  }
  try {
    state.data = files::read_file(path);
  } catch (const files::FileError& failure) {
    state.error =
        "cannot read " + path + ": " +
        (failure.kind() == files::FileError::Kind::system ? reason_of(failure.error())
                                                          : std::string("not a regular file"));
  } catch (const std::bad_alloc&) {
    state.error = "cannot read " + path + ": not enough memory";
  }
}

Outcome fetch(const std::string& url) {
  Outcome outcome;
  try {
    Target target = target_of(url);
    if (target.error) {
      outcome.error = std::move(target.error);
    } else {
      read_into(target.path, outcome);
    }
  } catch (const std::exception& fault) {
    outcome.error = "cannot read " + url + ": " + fault.what();
  }
  return outcome;
}

}  // namespace

FileRequest::FileRequest(Text url) : url_(std::move(url)), state_(std::make_shared<State>()) {}

FileRequest::~FileRequest() = default;

std::shared_ptr<FileRequest> FileRequest::get(TextView url) {
  std::shared_ptr<FileRequest> request(new FileRequest(Text(url)));
  // The worker gets its own reference to the state and the URL bytes, never the request,
  // so the request may go before the worker ends.
  std::string url_utf8 = to_utf8(url);
  std::shared_ptr<State> state = request->state_;
  auto perform = [url_utf8, state] {
    try {
      state->outcome = fetch(url_utf8);
    } catch (...) {
      // Only running out of memory gets here; the request still finishes, with an error.
      state->outcome.data = {};
      try {
        state->outcome.error = "cannot read " + url_utf8 + ": not enough memory";
      } catch (...) {
        state->outcome.error.reset();
      }
    }
    state->done.store(true, std::memory_order_release);
  };
  try {
    std::thread(perform).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the request is carried out here, so that it still finishes.
    perform();
  }
  return request;
}

bool FileRequest::is_done() const {
  return state_->done.load(std::memory_order_acquire);
}

std::optional<Text> FileRequest::error() const {
  if (!is_done() || !state_->outcome.error) return std::nullopt;
  return from_utf8(*state_->outcome.error);
}

std::vector<std::byte> FileRequest::data() const {
  if (!is_done()) return {};
  return state_->outcome.data;
}

}  // namespace tarn::engine
