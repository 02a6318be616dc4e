/*
 * Carries out post_json with libcurl, one easy handle per call, set for http and https only, no
 * proxy and no signals, with the connect and total time-outs cut to what the deadline leaves.
 * collect_answer gathers the answer into the PostAnswer up to the size bound. When a MaySend is
 * given, it runs through curl's pre-request callback by way of Gate, whose refused flag tells a
 * refusal apart from other curl failures. The five-argument overload passes an empty MaySend, so
 * no check is installed. libcurl's global state is set up once per process, on the first call.
 */
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "json_post.h"

namespace quelvor::cidm {
namespace {

struct CurlCloser {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct HeaderListCloser {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

struct Collected {
  std::string* body;
  std::size_t limit;
};

// Refuses the whole chunk that would take the body past the limit: with a limit of 1048576 and
// 1048000 bytes held, a 1000-byte chunk makes 1049000, so 0 is returned.
std::size_t collect_answer(char* data, std::size_t size, std::size_t count, void* context) {
  const auto* collected = static_cast<Collected*>(context);
  const std::size_t bytes = size * count;
  // Returning less than given makes curl fail the transfer.
  if (collected->body->size() + bytes > collected->limit) return 0;
  collected->body->append(data, bytes);
  return bytes;
}

// Shared between post_json and ask_before_sending; only the callback sets refused, so after the
// transfer it marks a refusal rather than a network failure.
struct Gate {
  const MaySend* may_send;
  bool refused = false;
};

// Runs once the connection is made and before curl writes any byte of the request.
int ask_before_sending(void* context, char* server_address, char* /*local_address*/,
                       int server_port, int /*local_port*/) {
  auto* gate = static_cast<Gate*>(context);
  bool may = false;
  try {
    // A null server address reaches the check as empty text.
    may = (*gate->may_send)(server_address != nullptr ? server_address : "", server_port);
  } catch (...) {
    // Nothing may cross curl's C frames; a check that failed allows nothing.
  }
  if (may) return CURL_PREREQFUNC_OK;
  gate->refused = true;
  return CURL_PREREQFUNC_ABORT;
}

}  // namespace

PostAnswer post_json(const std::string& url, const std::string& body, Timeouts timeouts,
                     const Deadline& deadline, std::size_t max_answer_bytes) {
  return post_json(url, body, timeouts, deadline, max_answer_bytes, MaySend());
}

PostAnswer post_json(const std::string& url, const std::string& body, Timeouts timeouts,
                     const Deadline& deadline, std::size_t max_answer_bytes,
                     const MaySend& may_send) {
  static std::once_flag curl_ready;
  // curl_global_init must run before any easy handle is used, and only once; call_once makes the
  // first caller do it while any others wait.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  PostAnswer answer;
  const std::chrono::milliseconds left = deadline.left();
  // With no time left nothing is tried, since a time-out of 0 would mean no time-out at all to
  // curl.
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
  // An empty Expect header stops curl from adding "Expect: 100-continue" to larger bodies, so the
  // body is sent without waiting for the server.
  if (headers != nullptr) headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, HeaderListCloser> header_list(headers);

  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy turns off every proxy, including one named by environment variables.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  // curl keeps this pointer without copying the text, so body must stay as it is until
  // curl_easy_perform returns.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Each time-out is cut to what the deadline leaves: a connect time-out of 1000 ms with 400 ms
  // left gives 400 ms.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(timeouts.connect, left).count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::min(timeouts.total, left).count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_answer);
  Collected collected{&answer.body, max_answer_bytes};
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // gate stays on this frame through the whole perform.
  Gate gate{&may_send};
  if (may_send) {
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, ask_before_sending);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &gate);
  }

  const CURLcode code = curl_easy_perform(c);
  // Checked before the code, because a refusal also ends in a curl error; this message says that
  // nothing was sent.
  if (gate.refused) {
    answer.failure = "the connection was not shown to reach the intended server; nothing was sent";
    return answer;
  }
  if (code != CURLE_OK) {
    // curl's own error text is more specific when it filled the buffer; otherwise the code's
    // generic text is used.
    answer.failure = error[0] != '\0' ? error : curl_easy_strerror(code);
    return answer;
  }
  // The HTTP status is not looked at here; any whole answer counts as transferred.
  answer.transferred = true;
  return answer;
}

}  // namespace quelvor::cidm
