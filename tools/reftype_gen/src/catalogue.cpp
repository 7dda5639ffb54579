#include "catalogue.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "catalogue_error.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "type_parser.h"

namespace tarn::reftype_gen {

namespace {

// Catalogue files are small hand-written texts; anything larger is not one.
constexpr std::uintmax_t kMaxFileBytes = 4u << 20;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The first word of a line and what follows it.
std::pair<std::string_view, std::string_view> split_word(std::string_view line) {
  line = trim(line);
  std::size_t end = 0;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  return {line.substr(0, end), trim(line.substr(end))};
}

std::size_t parse_number(std::string_view text, const char* what) {
  std::size_t value = 0;
  const auto* first = text.data();
  const auto* last = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (text.empty() || ec != std::errc() || ptr != last) {
    throw LineError(std::string("expected ") + what + ", found \"" + std::string(text) + "\"");
  }
  return value;
}

// "0030-0043": two stub numbers of four digits.
std::pair<unsigned, unsigned> parse_range(std::string_view text) {
  const auto dash = text.find('-');
  auto four_digits = [](std::string_view d) {
    if (d.size() != 4) throw LineError("stub numbers have four digits: \"" + std::string(d) + "\"");
    return static_cast<unsigned>(parse_number(d, "a stub number"));
  };
  if (dash == std::string_view::npos) {
    const unsigned n = four_digits(text);
    return {n, n};
  }
  const unsigned first = four_digits(text.substr(0, dash));
  const unsigned last = four_digits(text.substr(dash + 1));
  if (last < first) throw LineError("the range " + std::string(text) + " runs backwards");
  return {first, last};
}

std::optional<Kind> kind_word(std::string_view word) {
  if (word == "class") return Kind::class_;
  if (word == "interface") return Kind::interface_;
  if (word == "delegate") return Kind::delegate_;
  if (word == "struct") return Kind::struct_;
  if (word == "enum") return Kind::enum_;
  return std::nullopt;
}

class Reader {
 public:
  Reader(Catalogue& into, std::string file) : c_(into), file_(std::move(file)) {}

  void line(std::size_t number, std::string_view raw) {
    where_ = Location{file_, number};
    auto text = raw.substr(0, raw.find('#'));
    text = trim(text);
    if (text.empty()) return;
    for (const char ch : text) {
      const auto u = static_cast<unsigned char>(ch);
      if (u < 0x20 && ch != '\t') throw LineError("control character in the line");
      if (u >= 0x80) throw LineError("catalogue lines are ASCII");
    }
    const auto [word, rest] = split_word(text);
    if (word == "alias") return alias(rest);
    if (word == "origin") return origin(rest);
    if (word == "base-kinds") return base_kinds(rest);
    if (word == "types") return types(rest);
    if (word == "family") return family(rest);
    if (word == "with") return with(rest);
    if (word == "+") return extra(rest);
    if (word == "group") return group(rest);
    if (word == "op") return op(rest);
    if (word == "where") return where(rest);
    if (word == "ok" || word == "fault") return stub(word == "fault", rest);
    if (word == "expect") return expect(rest);
    if (const auto k = kind_word(word)) return type_decl(*k, rest);
    throw LineError("unknown directive \"" + std::string(word) + "\"");
  }

  void finish() { close_group(); }

  const Location& where() const { return where_; }

 private:
  enum class Block { none, types, family, group, op };

  void end_block() {
    if (block_ == Block::op || block_ == Block::group) close_group();
    block_ = Block::none;
  }

  void close_group() {
    if (group_open_) {
      auto& g = c_.groups.back();
      g.stub_count = c_.stubs.size() - g.first_stub;
      group_open_ = false;
    }
  }

  void alias(std::string_view rest) {
    end_block();
    TypeParser p(rest, c_.aliases);
    const std::string name = p.identifier();
    p.expect('=');
    TypeRef target = p.type();
    if (!p.at_end()) throw LineError("unexpected text after the alias");
    if (c_.aliases.count(name) != 0 || keyword_aliases().count(name) != 0) {
      throw LineError("alias " + name + " is defined already");
    }
    c_.aliases.emplace(name, std::move(target));
  }

  void origin(std::string_view rest) {
    end_block();
    auto [name, roots_text] = split_word(rest);
    if (name.empty()) throw LineError("origin needs a name");
    if (c_.origins.count(std::string(name)) != 0) {
      throw LineError("origin " + std::string(name) + " is declared already");
    }
    std::vector<std::string> roots;
    std::string_view r = roots_text;
    while (!r.empty()) {
      auto [root, more] = split_word(r);
      roots.emplace_back(root);
      r = more;
    }
    c_.origins.emplace(std::string(name), std::move(roots));
    c_.origin_order.emplace_back(name);
  }

  void base_kinds(std::string_view rest) {
    end_block();
    if (!c_.base_kinds.empty()) throw LineError("the base kinds are declared already");
    c_.base_kinds = TypeParser(rest, c_.aliases).type_list();
    c_.base_kinds_where = where_;
  }

  void types(std::string_view rest) {
    end_block();
    const auto [name, more] = split_word(rest);
    if (name.empty() || !more.empty()) throw LineError("types takes one origin name");
    if (c_.origins.count(std::string(name)) == 0) {
      throw LineError("unknown origin \"" + std::string(name) + "\"");
    }
    origin_ = name;
    block_ = Block::types;
  }

  void type_decl(Kind kind, std::string_view rest) {
    if (block_ != Block::types) throw LineError("a type line belongs in a types block");
    TypeParser p(rest, c_.aliases);
    TypeRef t = p.type();
    if (!p.at_end()) throw LineError("unexpected text after the type");
    c_.types.push_back(TypeDecl{kind, std::move(t), origin_, where_});
  }

  void family(std::string_view rest) {
    end_block();
    TypeParser p(rest, c_.aliases);
    Family f;
    f.where = where_;
    f.definition = p.type();
    if (p.accept_word("full")) {
      f.structure = Family::Structure::full;
      if (p.accept_word("except")) {
        f.excluded.push_back(p.type());
        while (p.accept(',')) f.excluded.push_back(p.type());
      }
    } else if (p.accept_word("diagonal")) {
      f.structure = Family::Structure::diagonal;
    } else if (p.accept_word("single")) {
      f.structure = Family::Structure::single;
    } else {
      throw LineError("a family is full, full except ..., diagonal or single");
    }
    p.expect('=');
    f.expected = parse_number(p.rest(), "the number of entries");
    c_.families.push_back(std::move(f));
    block_ = Block::family;
  }

  void with(std::string_view rest) {
    if (block_ != Block::family) throw LineError("with belongs right after a family");
    auto& f = c_.families.back();
    TypeParser p(rest, c_.aliases);
    do {
      if (p.accept('.')) {
        // A nested type of the family's definition.
        TypeRef t = f.definition;
        t.segments.push_back(Segment{p.identifier(), {}, 0});
        while (p.accept('.')) t.segments.push_back(Segment{p.identifier(), {}, 0});
        f.companions.push_back(std::move(t));
      } else {
        f.companions.push_back(p.type());
      }
    } while (p.accept(','));
    if (!p.at_end()) throw LineError("unexpected text after the companions");
  }

  void extra(std::string_view rest) {
    if (block_ != Block::family) throw LineError("an extra entry (+) belongs to a family");
    auto& f = c_.families.back();
    f.extras.push_back(TypeParser(rest, c_.aliases).type_list());
    f.extra_where.push_back(where_);
  }

  void group(std::string_view rest) {
    end_block();
    Group g;
    g.where = where_;
    auto [range, more] = split_word(rest);
    std::tie(g.first, g.last) = parse_range(range);
    auto [faults_word, after] = split_word(more);
    if (faults_word != "faults") throw LineError("expected \"faults N\" after the range");
    const auto colon = after.find(':');
    g.faults = parse_number(trim(after.substr(0, colon)), "the number of faulting stubs");
    if (colon != std::string_view::npos) g.title = std::string(trim(after.substr(colon + 1)));
    g.first_stub = c_.stubs.size();
    c_.groups.push_back(std::move(g));
    group_open_ = true;
    block_ = Block::group;
  }

  // op static|instance Declaring.Type<P>.Name<Q>(mode Type, ...) : Result|void
  void op(std::string_view rest) {
    if (block_ != Block::group && block_ != Block::op) throw LineError("op belongs in a group");
    Operation o;
    o.where = where_;
    TypeParser p(rest, c_.aliases);
    if (p.accept_word("instance")) {
      o.instance = true;
    } else if (!p.accept_word("static")) {
      throw LineError("op is static or instance");
    }
    // The dotted path: its last part is the operation's name, the parts before it the
    // declaring type; "<...>" on any part lists generic parameters by name.
    struct Part {
      std::string name;
      std::vector<std::string> params;
    };
    std::vector<Part> parts;
    do {
      Part part{p.identifier(), {}};
      if (p.accept('<')) {
        part.params.push_back(p.identifier());
        while (p.accept(',')) part.params.push_back(p.identifier());
        p.expect('>');
      }
      parts.push_back(std::move(part));
    } while (p.accept('.'));
    if (parts.size() < 2) throw LineError("an operation is named Type.Name");
    const Part method = parts.back();
    parts.pop_back();
    std::string declaring_text;
    for (const auto& part : parts) {
      if (!declaring_text.empty()) declaring_text += '.';
      declaring_text += part.name;
      if (!part.params.empty()) {
        declaring_text += '<';
        for (std::size_t i = 0; i < part.params.size(); ++i) {
          if (i > 0) declaring_text += ',';
          declaring_text += part.params[i];
        }
        declaring_text += '>';
      }
      o.type_params.insert(o.type_params.end(), part.params.begin(), part.params.end());
    }
    o.name = method.name;
    o.type_params.insert(o.type_params.end(), method.params.begin(), method.params.end());
    o.method_param_count = method.params.size();
    if (o.type_params.empty()) throw LineError("operation " + o.name + " is not generic");
    for (std::size_t i = 0; i < o.type_params.size(); ++i) {
      for (std::size_t k = i + 1; k < o.type_params.size(); ++k) {
        if (o.type_params[i] == o.type_params[k]) {
          throw LineError("generic parameter " + o.type_params[i] + " is named twice");
        }
      }
    }
    {
      TypeParser d(declaring_text, c_.aliases, o.type_params);
      o.declaring = d.type();
    }
    TypeParser sig(p.rest(), c_.aliases, o.type_params);
    sig.expect('(');
    if (!sig.accept(')')) {
      do {
        Parameter param;
        if (sig.accept_word("this")) {
          param.mode = Parameter::Mode::this_;
        } else if (sig.accept_word("ref")) {
          param.mode = Parameter::Mode::ref_;
        } else if (sig.accept_word("out")) {
          param.mode = Parameter::Mode::out_;
        } else if (sig.accept_word("params")) {
          param.mode = Parameter::Mode::params_;
        }
        param.type = sig.type();
        o.params.push_back(std::move(param));
      } while (sig.accept(','));
      sig.expect(')');
    }
    sig.expect(':');
    if (!sig.accept_word("void")) o.result = sig.type();
    if (!sig.at_end()) throw LineError("unexpected text after the operation's result");
    c_.operations.push_back(std::move(o));
    block_ = Block::op;
  }

  // where T : Base, struct, new()
  void where(std::string_view rest) {
    if (block_ != Block::op) throw LineError("where belongs right after an op");
    auto& o = c_.operations.back();
    TypeParser p(rest, c_.aliases, o.type_params);
    const std::string param = p.identifier();
    if (std::find(o.type_params.begin(), o.type_params.end(), param) == o.type_params.end()) {
      throw LineError(param + " is not a generic parameter of " + o.name);
    }
    p.expect(':');
    auto& list = o.type_constraints[param];
    do {
      if (p.accept_word("struct") || p.accept_word("class")) continue;
      if (p.accept_word("new")) {
        p.expect('(');
        p.expect(')');
        continue;
      }
      list.push_back(p.type());
    } while (p.accept(','));
    if (!p.at_end()) throw LineError("unexpected text after the constraints");
  }

  void stub(bool fault, std::string_view rest) {
    if (block_ != Block::op) throw LineError("a stub line belongs right after an op");
    const auto& o = c_.operations.back();
    Stub s;
    s.operation = c_.operations.size() - 1;
    s.marked_fault = fault;
    s.where = where_;
    s.args = TypeParser(rest, c_.aliases).type_list();
    if (s.args.size() != o.type_params.size()) {
      throw LineError(o.name + " takes " + std::to_string(o.type_params.size()) +
                      " type arguments, the stub gives " + std::to_string(s.args.size()));
    }
    c_.stubs.push_back(std::move(s));
  }

  void expect(std::string_view rest) {
    end_block();
    Expectation e;
    e.where = where_;
    auto [list, more] = split_word(rest);
    if (list != "type1" && list != "type2" && list != "stubs") {
      throw LineError("expect names type1, type2 or stubs");
    }
    e.list = std::string(list);
    auto [what, args] = split_word(more);
    auto one_type = [&](std::string_view text) {
      TypeParser p(text, c_.aliases);
      TypeRef t = p.type();
      if (!p.at_end()) throw LineError("unexpected text after the type");
      return t;
    };
    if (what == "count" || what == "faults") {
      e.what = what == "count" ? Expectation::What::count : Expectation::What::faults;
      e.number = parse_number(args, "a number");
    } else if (what == "kind") {
      e.what = Expectation::What::kind;
      auto [k, n] = split_word(args);
      if (k != "builtin" && k != "open" && k != "value" && k != "reference") {
        throw LineError("a kind is builtin, open, value or reference");
      }
      e.word = std::string(k);
      e.number = parse_number(n, "a number");
    } else if (what == "origin" && e.list == "stubs") {
      e.what = Expectation::What::stub_origin;
      auto [names, range] = split_word(args);
      std::string_view n = names;
      while (!n.empty()) {
        const auto comma = n.find(',');
        e.origins.emplace_back(n.substr(0, comma));
        n = comma == std::string_view::npos ? std::string_view{} : n.substr(comma + 1);
      }
      std::tie(e.first, e.last) = parse_range(range);
    } else if (what == "origin") {
      e.what = Expectation::What::origin;
      auto [o, n] = split_word(args);
      e.word = std::string(o);
      e.number = parse_number(n, "a number");
    } else if (what == "mentions") {
      e.what = Expectation::What::mentions;
      const auto space = args.find_last_of(" \t");
      if (space == std::string_view::npos) throw LineError("mentions takes a type and a number");
      e.type = one_type(args.substr(0, space));
      e.number = parse_number(trim(args.substr(space + 1)), "a number");
    } else if (what == "first" || what == "last" || what == "has") {
      e.what = what == "first"  ? Expectation::What::first
               : what == "last" ? Expectation::What::last
                                : Expectation::What::has;
      e.type = one_type(args);
    } else {
      throw LineError("unknown expectation \"" + std::string(what) + "\"");
    }
    if ((e.what == Expectation::What::faults || e.what == Expectation::What::stub_origin) &&
        e.list != "stubs") {
      throw LineError("this expectation is about stubs");
    }
    c_.expectations.push_back(std::move(e));
  }

  Catalogue& c_;
  std::string file_;
  Location where_;
  Block block_ = Block::none;
  std::string origin_;
  bool group_open_ = false;
};

}  // namespace

void read_catalogue_text(Catalogue& into, const std::string& file, const std::string& text) {
  Reader reader(into, file);
  std::size_t number = 0;
  std::size_t start = 0;
  try {
    while (start <= text.size()) {
      const auto end = text.find('\n', start);
      const auto len = (end == std::string::npos ? text.size() : end) - start;
      ++number;
      const std::string_view line(text.data() + start, len);
      if (line.find('\0') != std::string_view::npos) throw LineError("NUL byte in the line");
      reader.line(number, line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    reader.finish();
  } catch (const LineError& e) {
    throw CatalogueError(reader.where().text() + ": " + e.what());
  }
}

Catalogue read_catalogue(const std::vector<std::filesystem::path>& files) {
  Catalogue c;
  for (const auto& path : files) {
    // One open that never waits on a pipe; a directory or a pipe named by mistake is refused.
    std::vector<std::byte> bytes;
    try {
      bytes = files::read_file(path, files::Links::follow, kMaxFileBytes);
    } catch (const files::FileError& e) {
      if (e.kind() == files::FileError::Kind::too_large) {
        throw CatalogueError(path.string() + ": too large for a catalogue");
      }
      if (e.kind() == files::FileError::Kind::not_regular || e.error() == EISDIR) {
        throw CatalogueError(path.string() + ": not a regular file");
      }
      throw CatalogueError(
          path.string() + ": cannot read: " +
          (e.kind() == files::FileError::Kind::system ? std::strerror(e.error()) : e.what()));
    }
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    read_catalogue_text(c, path.string(), text);
  }
  return c;
}

}  // namespace tarn::reftype_gen
