// What nearly every library source parses, compiled once for the library
// objects of a GCC build (tovanel_library_pch in cmake/Tovanel.cmake): the
// standard headers the base kit pulls in, fmt, and the error and text
// headers of base. nlohmann's JSON is left out: half of the sources never
// read it, and loading a header that holds it costs those more than it
// saves the others. Only headers that seldom change belong here: a change to
// any of them rebuilds every library object.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>

#include "internal/base/error.h"
#include "internal/base/text.h"
