#include "shell/hot_update.h"

#include "framework/fs.h"

namespace hot_update {

std::string mime_for(const std::string& path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "txt") return "text/plain";
  if (ext == "wasm") return "application/wasm";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "glb") return "model/gltf-binary";
  return "application/octet-stream";
}

std::optional<fw::Asset> OverlayAssets::get(const std::string& path) const {
  if (auto dir = active_->get()) {
    // Paths come from the page; never leave the hot web folder.
    if (path.find("..") == std::string::npos) {
      auto data = fw::read_file(*dir / "web" / path, 256u << 20);
      if (data) return fw::Asset{std::move(data.value()), mime_for(path)};
    }
  }
  return embedded_ ? embedded_->get(path) : std::nullopt;
}

}  // namespace hot_update
