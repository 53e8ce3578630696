// A loopback HTTPS server over a folder, with a self-signed certificate that
// children trust through SSL_CERT_FILE.
#pragma once
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zk_test {

// Serves files over HTTPS on the loopback address for as long as the object lives. The constructor
// makes the folder and the certificate, starts a Python server through a shell and reads its pid
// and port from the pipe. Tests put files into www(), pass cert() to the child that has to trust
// it, and build URLs from origin().
class HttpsFolder {
 public:
  // `root` holds the served files (`root/www`) and the certificate.
  explicit HttpsFolder(const std::filesystem::path& root) : root_(root) {
    std::filesystem::create_directories(www());
    // Clients check an IP address against subjectAltName, so the entry must name the same address
    // as origin().
    std::string gen = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key() + "' -out '" + cert() +
                      "' >/dev/null 2>&1";
    if (std::system(gen.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    std::string cmd = "python3 '" + script().string() + "' '" + www().string() + "' '" + cert() + "' '" + key() +
                      "' 2>/dev/null & echo $!";
    // The shell prints the server's pid; the server then prints its port.
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen");
    char line[64] = {0};
    if (std::fgets(line, sizeof line, p)) pid_ = std::atoi(line);
    if (std::fgets(line, sizeof line, p)) port_ = std::atoi(line);
    pipe_ = p;
    // atoi gives 0 for text without a number, so 0 stands for a port that never arrived.
    if (!port_) throw std::runtime_error("https fixture did not start");
  }
  ~HttpsFolder() {
    // The server runs in the background of the shell. pclose waits for the shell only, so the
    // server has to be killed by its pid.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    if (pipe_) ::pclose(pipe_);
  }
  std::filesystem::path www() const { return root_ / "www"; }
  std::string cert() const { return (root_ / "cert.pem").string(); }
  std::string key() const { return (root_ / "key.pem").string(); }
  // Ends with a slash, so a file name can be appended directly.
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  static std::filesystem::path script() {
    if (const char* src = std::getenv("ZK_SOURCE_DIR"))
      return std::filesystem::path(src) / "backend/setup/tests/fixtures/https_serve.py";
    return std::filesystem::path(__FILE__).parent_path() / "fixtures/https_serve.py";
  }
  std::filesystem::path root_;
  FILE* pipe_ = nullptr;
  int pid_ = 0;
  int port_ = 0;
};

}  // namespace zk_test
