#pragma once
// Heavy, stable headers compiled once.
#include <utility>  // must precede Asio under g++ 12 with Boost 1.74
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
