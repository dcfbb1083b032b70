// What nearly every test file parses, compiled once for all test binaries
// (tovanel_test_options in cmake/Tovanel.cmake): GoogleTest and gmock, the
// standard headers they and the base kit pull in, fmt, nlohmann's JSON and
// the base headers most tests include. Only headers that seldom change
// belong here: a change to any of them rebuilds every test file.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
