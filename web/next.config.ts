import type { NextConfig } from "next";
import pkg from "./package.json" with { type: "json" };

const nextConfig: NextConfig = {
  // The desktop host serves web/out from its own content scheme; there is no
  // server behind the pages, so everything must be a static file.
  output: "export",
  images: { unoptimized: true },
  // Client error reports carry the front end's version.
  env: { NEXT_PUBLIC_ZEB_APP_VERSION: pkg.version },
  poweredByHeader: false,
};

export default nextConfig;
