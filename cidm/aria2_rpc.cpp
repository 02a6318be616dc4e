#include "aria2_rpc.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace quelvor::cidm {
namespace {

using nlohmann::json;

constexpr char kRequestId[] = "quelvor";
// An aria2 answer is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;

struct CurlCloser {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct HeaderListCloser {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

std::size_t collect_answer(char* data, std::size_t size, std::size_t count, void* context) {
  auto* answer = static_cast<std::string*>(context);
  const std::size_t bytes = size * count;
  if (answer->size() + bytes > kMaxAnswerBytes) return 0;  // makes curl fail the transfer
  answer->append(data, bytes);
  return bytes;
}

json request(const std::string& secret, const char* method, json arguments) {
  json params = json::array();
  if (!secret.empty()) params.push_back("token:" + secret);
  for (json& argument : arguments) params.push_back(std::move(argument));
  return {{"jsonrpc", "2.0"}, {"id", kRequestId}, {"method", method}, {"params", params}};
}

struct Answer {
  bool transferred = false;
  std::string body;
  std::string failure;
};

// POSTs `body` to the endpoint. No proxy: the RPC interface is reached directly.
Answer post(const std::string& url, const std::string& body, Timeouts timeouts,
            const Deadline& deadline) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  Answer answer;
  const std::chrono::milliseconds left = deadline.left();
  if (left.count() == 0) {
    answer.failure = "out of time";
    return answer;
  }
  std::unique_ptr<CURL, CurlCloser> curl(curl_easy_init());
  if (!curl) {
    answer.failure = "cannot start an HTTP request";
    return answer;
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (headers != nullptr) headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, HeaderListCloser> header_list(headers);

  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(timeouts.connect, left).count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::min(timeouts.total, left).count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_answer);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    answer.failure = error[0] != '\0' ? error : curl_easy_strerror(code);
    return answer;
  }
  answer.transferred = true;
  return answer;
}

// A message fit for the user: control characters dropped, cut short, and the secret masked in
// case a server echoes the request.
std::string clean_detail(std::string text, const std::string& secret) {
  constexpr std::size_t kMaxDetail = 200;
  if (!secret.empty()) {
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "***");
    }
  }
  std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  if (text.size() > kMaxDetail) text.resize(kMaxDetail);
  return text;
}

// Sends one request; on an answer, `reply` is the JSON-RPC answer object.
RpcResult call_unchecked(const Endpoint& endpoint, const json& message, Timeouts timeouts,
                         const Deadline& deadline, json& reply) {
  const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
  const Answer answer = post(endpoint.url, body, timeouts, deadline);
  if (!answer.transferred) return {Verdict::kUnusable, answer.failure};
  reply = json::parse(answer.body, nullptr, false);
  if (!reply.is_object()) return {Verdict::kUnusable, "the answer is not JSON-RPC"};
  if (reply.contains("result")) return {Verdict::kAccepted, {}};
  const auto error = reply.find("error");
  if (error != reply.end() && error->is_object()) {
    const auto text = error->find("message");
    const std::string error_message =
        text != error->end() && text->is_string() ? text->get<std::string>() : "an error";
    // aria2 answers a wrong secret with this message, after a delay.
    if (error_message == "Unauthorized") {
      return {Verdict::kUnusable, "the secret was not accepted"};
    }
    return {Verdict::kRefused, error_message};
  }
  return {Verdict::kUnusable, "the answer is not JSON-RPC"};
}

RpcResult call(const Endpoint& endpoint, const json& message, Timeouts timeouts,
               const Deadline& deadline, json& reply) {
  RpcResult result = call_unchecked(endpoint, message, timeouts, deadline, reply);
  result.detail = clean_detail(std::move(result.detail), endpoint.secret);
  return result;
}

}  // namespace

json add_uri_request(const std::string& secret, const Download& download) {
  json options = {
      {"dir", download.folder},
      {"out", download.file_name},
      // Resume or skip a file already there instead of storing a renamed copy.
      {"continue", "true"},
      // A hostile server must not turn an audio download into a BitTorrent or Metalink one.
      {"follow-torrent", "false"},
      {"follow-metalink", "false"},
  };
  if (!download.user_agent.empty()) options["user-agent"] = download.user_agent;
  return request(secret, "aria2.addUri", json::array({json::array({download.address}), options}));
}

RpcResult add_uri(const Endpoint& endpoint, const Download& download, Timeouts timeouts,
                  const Deadline& deadline) {
  json reply;
  RpcResult result =
      call(endpoint, add_uri_request(endpoint.secret, download), timeouts, deadline, reply);
  if (result.verdict == Verdict::kAccepted && !reply["result"].is_string()) {
    return {Verdict::kUnusable, "the answer holds no download id"};
  }
  return result;
}

bool answers(const Endpoint& endpoint, Timeouts timeouts, const Deadline& deadline) {
  json reply;
  return call(endpoint, request(endpoint.secret, "aria2.getVersion", json::array()), timeouts,
              deadline, reply)
             .verdict == Verdict::kAccepted;
}

}  // namespace quelvor::cidm
