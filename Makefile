# make run   : install what is missing, build the product, start the app (under Xvfb without a display)
# make test  : install what is missing, build the product and the test build, run every test suite
#              against the test build and check the product has no test-only commands or overrides
SHELL := /bin/bash
# The product: no test-only commands, hooks or environment overrides.
BUILD ?= build
# The test build: the product plus what the tests drive it with (ZK_TEST_BUILD).
TEST_BUILD ?= $(BUILD)-test
JOBS ?= $(shell nproc)

APT_PACKAGES := build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev \
  nlohmann-json3-dev libspdlog-dev libfmt-dev libgtest-dev libgmock-dev \
  libcurl4-openssl-dev libsodium-dev libssl-dev zlib1g-dev libzstd-dev zstd libicu-dev \
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libsecret-1-dev libnotify-dev \
  libx11-dev libxtst-dev libxext-dev libxrandr-dev libxss-dev libturbojpeg0-dev \
  openssh-server gnome-keyring libsecret-tools iproute2 pyflakes3 \
  xvfb xauth dbus-x11 webkit2gtk-driver xdotool imagemagick openbox x11-xserver-utils libjpeg-turbo-progs \
  sqlite3 git openssh-client openssl lsof procps python3 python3-gi gir1.2-gtk-3.0 fonts-noto-cjk minisign zsh systemd \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-gl \
  librsvg2-bin webp pulseaudio
# The machine image may bring its own node 20 with npm inside; Debian's npm
# package conflicts with that node, so node and npm come from apt only when
# they are missing altogether.
NODE_PACKAGES := $(if $(shell command -v node 2>/dev/null),,nodejs) $(if $(shell command -v npm 2>/dev/null),,npm)

.PHONY: deps build web backend backend-test test run clean

deps:
	@missing=$$(for p in $(APT_PACKAGES) $(NODE_PACKAGES); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  apt-get -o DPkg::Lock::Timeout=300 update -qq && \
	  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq $$missing; \
	fi
	@# Installs again when the lock file changed since the last install (a pull
	@# that adds a package).
	@if [ -f web/package.json ] && ! [ web/node_modules/.package-lock.json -nt web/package-lock.json ]; then cd web && npm ci --no-audit --no-fund; fi

web: deps
	@if [ -f web/package.json ]; then cd web && NEXT_TELEMETRY_DISABLED=1 npm run build; fi

backend: deps
	cmake -S . -B $(BUILD) -G Ninja -DZK_TEST_BUILD=OFF
	cmake --build $(BUILD) -j$(JOBS)

backend-test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DZK_TEST_BUILD=ON
	cmake --build $(TEST_BUILD) -j$(JOBS)

build: web backend

test: build backend-test
	bash tools/run-tests.sh $(TEST_BUILD) $(BUILD)

run: build
	bash tools/run-app.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) web/out web/.next
