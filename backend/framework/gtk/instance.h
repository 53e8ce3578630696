// One running instance per user session for deep links: a start that carries
// a URL of the application's scheme hands it to the instance that runs and
// ends; a start without one runs as an instance of its own. The claim is a
// well-known name on the session bus (GApplication); without a bus it is a
// Unix socket in the application data directory.
#pragma once
#include <functional>
#include <string>
#include <vector>

typedef struct _GApplication GApplication;
typedef struct _GSocketService GSocketService;

namespace fw::gtk {

class SingleInstance {
 public:
  enum class Claim { Primary, OwnInstance, HandedOver };
  using OnUrls = std::function<void(std::vector<std::string> urls)>;

  ~SingleInstance();
  // `on_urls` receives URLs that later starts hand over (from any thread).
  Claim claim(const std::vector<std::string>& urls, OnUrls on_urls);
  // Gives the claim up (before a restart starts the next process).
  void release();

  // Where the socket of the bus-less fallback lives.
  static std::string socket_path();

 private:
  Claim claim_bus(const std::vector<std::string>& urls, bool* failed);
  Claim claim_socket(const std::vector<std::string>& urls);

  OnUrls on_urls_;
  GApplication* gapp_ = nullptr;
  GSocketService* service_ = nullptr;
  std::string path_;
};

}  // namespace fw::gtk
