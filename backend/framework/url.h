// The URL parser lives in framework/url/; this name stays for its callers.
#pragma once

#include "framework/url/url.h"
