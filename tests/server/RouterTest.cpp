/*
 * Looks requests up in a small router of string-returning handlers. A found row compares what its
 * handler returns, a refused one the status and the list of methods the path does take.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "server/HttpServer.h"

namespace {

using qfserver::Router;

TEST(Router, FindsByMethodAndExactPathAndRefusesTheRest) {
  Router<std::function<std::string()>> r;
  r.Add("PUT", "/lw/user/info", [] { return std::string("sync"); });
  r.Add("POST", "/lw/user/info", [] { return std::string("info"); });
  r.Add("GET", "/lw/user/active/days", [] { return std::string("days"); });
  // Registered under "*", this handler must be found for GET and HEAD alike.
  r.Add("*", "/", [] { return std::string("clock"); });
  struct Case {
    const char *method, *path;
    const char* handler;  // null: refused
    // Compared only when handler is null; the 0 in served rows is filler.
    int status;
    const char* allow;
  } cases[] = {
      {"PUT", "/lw/user/info", "sync", 0, ""},
      {"POST", "/lw/user/info", "info", 0, ""},
      {"DELETE", "/lw/user/info", nullptr, 405, "PUT, POST"},
      {"PUT", "/lw/user/active/days", nullptr, 405, "GET"},
      {"GET", "/", "clock", 0, ""},
      {"HEAD", "/", "clock", 0, ""},
      {"GET", "/lw/user/info/", nullptr, 404, ""},  // exact paths only
      {"GET", "/LW/USER/INFO", nullptr, 404, ""},
      {"GET", "", nullptr, 404, ""},
  };
  for (const Case& c : cases) {
    auto m = r.Find(c.method, c.path);
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    if (c.handler) {
      // Stops the test here, since the next line dereferences the pointer.
      ASSERT_NE(m.handler, nullptr);
      EXPECT_EQ((*m.handler)(), c.handler);
    } else {
      EXPECT_EQ(m.handler, nullptr);
      EXPECT_EQ(m.status, c.status);
      EXPECT_EQ(m.allow, c.allow);
    }
  }
}

}  // namespace
