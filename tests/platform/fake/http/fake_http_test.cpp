#include "platform/fake/http/fake_http.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

TEST(FakeHttp, RoutesAnswerByMethodAndUrlAndRecordTheRequests) {
  FakeHttp http;
  http.on("GET", "https://api.test/a",
          FakeHttpReply::with_body(201, "body", {{"content-type", "text/plain"}, {"Content-Length", "4"}}));
  auto client = http.build();
  ASSERT_TRUE(client);
  HttpRequest request = get("https://api.test/a");
  request.headers.push_back({"authorization", "Bearer "});
  auto response = (*client)->send(request);
  ASSERT_TRUE(response);
  EXPECT_EQ((*response)->status(), 201);
  EXPECT_EQ((*response)->content_length(), 4u);
  EXPECT_EQ((*response)->header("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ((*response)->text(), "body");
  ASSERT_EQ(http.sent().size(), 1u);
  EXPECT_EQ(http.sent()[0].headers, request.headers);

  auto other = (*client)->send(get("https://api.test/b"));
  ASSERT_FALSE(other);
  EXPECT_EQ(http_error_text(other.error()), "error sending request for url (https://api.test/b)");
}

TEST(FakeHttp, QueuedRepliesComeFirstAndScriptedFailuresCarryTheUrl) {
  FakeHttp http;
  http.on("GET", "https://api.test/a", FakeHttpReply::with_body(200, "route"));
  FakeHttpReply broken = FakeHttpReply::with_body(200, "par");
  broken.body_error = HttpErrorKind::body;
  http.push(broken);
  http.push(FakeHttpReply::failing(HttpErrorKind::redirect));
  auto client = http.build();
  ASSERT_TRUE(client);

  auto first = (*client)->send(get("https://api.test/a"));
  ASSERT_TRUE(first);
  auto piece = (*first)->next_piece();
  ASSERT_TRUE(piece);
  EXPECT_EQ(**piece, "par");
  auto end = (*first)->next_piece();
  ASSERT_FALSE(end);
  EXPECT_EQ(http_error_text(end.error()), "request or response body error for url (https://api.test/a)");

  auto second = (*client)->send(get("https://api.test/a"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, HttpErrorKind::redirect);

  auto third = (*client)->send(get("https://api.test/a"));
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)->text(), "route");
}

TEST(FakeHttp, UnsendableHeaderValueFailsBeforeAnythingIsSent) {
  FakeHttp http;
  http.on("GET", "https://api.test/a", FakeHttpReply::with_body(200, "x"));
  auto client = http.build();
  ASSERT_TRUE(client);
  HttpRequest request = get("https://api.test/a");
  request.headers.push_back({"authorization", "Bearer a\nb"});
  auto response = (*client)->send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), (HttpError{HttpErrorKind::request, "https://api.test/a"}));
  EXPECT_TRUE(http.sent().empty());
}

TEST(FakeHttp, BuildFailureAndEarlyDrop) {
  FakeHttp http;
  http.fail_build(true);
  auto failed = http.build();
  ASSERT_FALSE(failed);
  EXPECT_EQ(http_error_text(failed.error()), "builder error");
  http.fail_build(false);

  FakeHttpReply reply;
  reply.pieces = {"a", "b", "c"};
  http.push(reply);
  auto client = http.build();
  ASSERT_TRUE(client);
  {
    auto response = (*client)->send(get("https://dl.test/f"));
    ASSERT_TRUE(response);
    ASSERT_TRUE((*response)->next_piece());
  }
  EXPECT_EQ(http.pieces_read(), 1u);
  EXPECT_EQ(http.responses_dropped_early(), 1);
}

}  // namespace
}  // namespace zv
