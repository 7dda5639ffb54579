// keygen, sign and verify: the publisher's side of signed hot updates. Any file can be signed
// (a code bundle, a loose module); its signature goes beside it as <file>.sig.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "command.h"
#include "tarn/signing/signing.h"
#include "tarn/tools/fault.h"

namespace tarn::tools::cli {
namespace {

// A file opened for reading, closed when it goes.
class InputFile {
 public:
  explicit InputFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw Fault("file " + path + ": cannot be opened for reading");
  }
  ~InputFile() { close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string signature_path(const std::string& file, const std::string& given) {
  return given.empty() ? file + ".sig" : given;
}

signing::PublicKey public_key_from(const std::string& hex, const std::string& hex_file) {
  std::string text = hex;
  if (!hex_file.empty()) {
    std::ifstream in(hex_file, std::ios::binary);
    if (!in) throw Fault("file " + hex_file + ": cannot be opened for reading");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto key = signing::parse_public_key(std::string_view(text));
  if (!key) {
    throw Fault((hex_file.empty() ? std::string("--public-key") : "file " + hex_file) +
                ": a public key is exactly 64 hexadecimal digits");
  }
  return *key;
}

struct KeygenOptions {
  std::string secret_key;
  std::string public_key;
};

void run_keygen(const KeygenOptions& options) {
  const signing::KeyPair pair = signing::generate_key_pair();
  const std::string hex = signing::to_hex(pair.public_key);
  try {
    signing::write_secret_key_file(options.secret_key, pair.secret_key);
  } catch (const signing::SigningError& e) {
    throw Fault(e.what());
  }
  if (!options.public_key.empty()) {
    // Exactly the digits, no line end: the file can serve as the key resource as it is.
    const std::string temp = options.public_key + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << hex;
      if (!out.flush()) throw Fault("file " + options.public_key + ": cannot be written");
    }
    std::error_code error;
    std::filesystem::rename(temp, options.public_key, error);
    if (error) throw Fault("file " + options.public_key + ": " + error.message());
  }
  std::cout << hex << '\n';
}

struct SignOptions {
  std::string file;
  std::string secret_key;
  std::string signature;
};

void run_sign(const SignOptions& options) {
  try {
    const signing::SecretKey key = signing::read_secret_key_file(options.secret_key);
    const InputFile input(options.file);
    const std::string out = signature_path(options.file, options.signature);
    signing::write_signature_file(out, signing::sign(input.fd(), key));
    std::cout << "signed " << options.file << " into " << out << '\n';
  } catch (const signing::SigningError& e) {
    throw Fault(e.what());
  }
}

struct VerifyOptions {
  std::string file;
  std::string public_key;
  std::string public_key_file;
  std::string signature;
};

void run_verify(const VerifyOptions& options, CommandStatus& status) {
  const signing::PublicKey key = public_key_from(options.public_key, options.public_key_file);
  const std::string sig_path = signature_path(options.file, options.signature);
  const auto signature = signing::read_signature_file(sig_path);
  if (!signature) {
    std::cout << options.file << ": no signature (" << sig_path << " is missing or not 64 bytes)\n";
    status.exit_code = 1;
    return;
  }
  const InputFile input(options.file);
  if (signing::verify(input.fd(), *signature, key)) {
    std::cout << options.file << ": signature verifies\n";
  } else {
    std::cout << options.file << ": signature does NOT verify\n";
    status.exit_code = 1;
  }
}

}  // namespace

void add_keygen_command(CLI::App& app, CommandStatus& /*status*/) {
  auto options = std::make_shared<KeygenOptions>();
  CLI::App* keygen = app.add_subcommand(
      "keygen",
      "Makes a publisher key pair. The secret key goes to a new file readable by its owner "
      "only and is never printed; the public key is printed as the 64 hexadecimal digits that "
      "the app's CodeSigningKey resource holds.");
  keygen->add_option("--secret-key", options->secret_key, "New file for the secret key")
      ->required();
  keygen->add_option("--public-key", options->public_key,
                     "Also write the public key's digits (no line end) to this file");
  keygen->callback([options] { run_keygen(*options); });
}

void add_sign_command(CLI::App& app, CommandStatus& /*status*/) {
  auto options = std::make_shared<SignOptions>();
  CLI::App* sign = app.add_subcommand(
      "sign", "Signs every byte of FILE with the secret key; writes the 64 signature bytes.");
  sign->add_option("FILE", options->file, "The file to sign (a bundle or a module)")->required();
  sign->add_option("--secret-key", options->secret_key, "The secret key file from keygen")
      ->required();
  sign->add_option("--signature", options->signature, "Where to write it (default FILE.sig)");
  sign->callback([options] { run_sign(*options); });
}

void add_verify_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* verify = app.add_subcommand(
      "verify", "Checks FILE against its signature and a public key; exits 1 when it fails.");
  verify->add_option("FILE", options->file, "The signed file")->required();
  CLI::Option* hex =
      verify->add_option("--public-key", options->public_key, "The public key's 64 digits");
  CLI::Option* hex_file = verify->add_option("--public-key-file", options->public_key_file,
                                             "A file holding the public key's 64 digits");
  hex->excludes(hex_file);
  verify->add_option("--signature", options->signature, "The signature file (default FILE.sig)");
  verify->callback([options, &status] {
    if (options->public_key.empty() && options->public_key_file.empty()) {
      throw CLI::RequiredError("--public-key or --public-key-file");
    }
    run_verify(*options, status);
  });
}

}  // namespace tarn::tools::cli
