#include "aria2_rpc.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "json_post.h"

namespace quelvor::cidm {
namespace {

using nlohmann::json;

constexpr char kRequestId[] = "quelvor";
// An FTP proxy that nothing listens on: port 1 of this machine, which only the administrator can
// open.
constexpr char kNoFtpProxy[] = "http://127.0.0.1:1";

bool is_ftp_address(std::string_view address) {
  constexpr std::string_view kScheme = "ftp://";
  return ascii::equal_ignoring_case(address.substr(0, kScheme.size()), kScheme);
}

constexpr char kMulticall[] = "system.multicall";

json request(const std::string& secret, const std::string& method, json arguments) {
  json params = json::array();
  if (!secret.empty()) {
    if (method == kMulticall) {
      // aria2 checks the token of each call in the batch and takes the batch's first parameter
      // for the list of calls: the token goes first in each call's params.
      for (json& list : arguments) {
        if (!list.is_array()) continue;
        for (json& one : list) {
          if (!one.is_object()) continue;
          json& inner = one["params"];
          if (!inner.is_array()) inner = json::array();
          inner.insert(inner.begin(), "token:" + secret);
        }
      }
    } else {
      params.push_back("token:" + secret);
    }
  }
  for (json& argument : arguments) params.push_back(std::move(argument));
  return {{"jsonrpc", "2.0"}, {"id", kRequestId}, {"method", method}, {"params", params}};
}

bool is_control(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

std::string percent_encoded(std::string_view text, std::string_view digits) {
  std::string encoded;
  for (char c : text) {
    if (ascii::is_letter_or_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += digits[byte >> 4];
      encoded += digits[byte & 0x0F];
    }
  }
  return encoded;
}

// The forms in which a server may repeat the secret: as it is; as it stands in the request JSON
// wrote (quotes, backslashes and control characters escaped), so as a server that echoes the
// request's text shows it; as JSON writes it with every non-ASCII character escaped too; and
// percent-encoded, as in an address. Without control characters, as the text is looked at.
std::vector<std::string> secret_forms(std::string_view secret) {
  const json value = std::string(secret);
  const auto without_quotes = [](std::string text) { return text.substr(1, text.size() - 2); };
  std::vector<std::string> forms = {
      std::string(secret),
      without_quotes(value.dump(-1, ' ', false, json::error_handler_t::replace)),
      without_quotes(value.dump(-1, ' ', true, json::error_handler_t::replace)),
      percent_encoded(secret, "0123456789ABCDEF"),
      percent_encoded(secret, "0123456789abcdef"),
  };
  for (std::string& form : forms) std::erase_if(form, is_control);
  std::erase_if(forms, [](const std::string& form) { return form.empty(); });
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

}  // namespace

std::string clean_detail(std::string text, std::string_view secret) {
  constexpr std::size_t kMaxDetail = 200;
  // Control characters go first, so that none can split an echoed secret from the mask.
  std::erase_if(text, is_control);
  if (!secret.empty()) {
    // Every byte of every occurrence of any form is hidden; a run of hidden bytes becomes one
    // mask, so that forms overlapping each other (the secret inside its escaped form) leave no
    // remnant. Each form is looked for in one pass: an echo of many copies costs no more than
    // its length.
    std::vector<bool> hidden(text.size(), false);
    for (const std::string& form : secret_forms(secret)) {
      for (std::size_t at = text.find(form); at != std::string::npos;
           at = text.find(form, at + form.size())) {
        std::fill_n(hidden.begin() + static_cast<std::ptrdiff_t>(at), form.size(), true);
      }
    }
    std::string masked;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (!hidden[at]) {
        masked += text[at];
      } else if (at == 0 || !hidden[at - 1]) {
        masked += "***";
      }
    }
    text = std::move(masked);
  }
  if (text.size() > kMaxDetail) text.resize(kMaxDetail);
  return text;
}

namespace {

// Sends one request; on an answer, `reply` is the JSON-RPC answer object.
RpcResult call_unchecked(const Endpoint& endpoint, const json& message, Timeouts timeouts,
                         const Deadline& deadline, std::size_t max_answer_bytes,
                         const Transport& transport, json& reply) {
  const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
  const PostAnswer answer =
      transport ? transport(endpoint.url, body, timeouts, deadline, max_answer_bytes)
                : post_json(endpoint.url, body, timeouts, deadline, max_answer_bytes);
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
               const Deadline& deadline, std::size_t max_answer_bytes, const Transport& transport,
               json& reply) {
  RpcResult result =
      call_unchecked(endpoint, message, timeouts, deadline, max_answer_bytes, transport, reply);
  result.detail = clean_detail(std::move(result.detail), endpoint.secret);
  return result;
}

}  // namespace

json add_uri_request(const std::string& secret, const Download& download) {
  json options = {
      {"dir", download.folder},
      {"out", download.file_name},
      // One file per name: a file already there is resumed or skipped, and a second download to
      // a name whose first one still runs fails, instead of storing a renamed copy ("1.1.mp3").
      {"continue", "true"},
      {"auto-file-renaming", "false"},
      // Disk is taken as data arrives: a server announcing gigabytes it never sends reserves none.
      {"file-allocation", "none"},
      // A hostile server must not turn an audio download into a BitTorrent or Metalink one.
      {"follow-torrent", "false"},
      {"follow-metalink", "false"},
  };
  if (!download.user_agent.empty()) options["user-agent"] = download.user_agent;
  // aria2 follows a redirect to ftp: or sftp: and has no option against it; through an FTP proxy
  // nothing listens on, such a redirect fails before any server is contacted. An ftp: address
  // itself has no redirects and goes directly.
  if (!is_ftp_address(download.address)) options["ftp-proxy"] = kNoFtpProxy;
  return request(secret, "aria2.addUri", json::array({json::array({download.address}), options}));
}

RpcAnswer call_method(const Endpoint& endpoint, const std::string& method, json params,
                      Timeouts timeouts, const Deadline& deadline, std::size_t max_answer_bytes,
                      const Transport& transport) {
  json reply;
  RpcAnswer answer;
  answer.outcome = call(endpoint, request(endpoint.secret, method, std::move(params)), timeouts,
                        deadline, max_answer_bytes, transport, reply);
  if (answer.outcome.verdict == Verdict::kAccepted) answer.result = std::move(reply["result"]);
  return answer;
}

RpcResult add_uri(const Endpoint& endpoint, const Download& download, Timeouts timeouts,
                  const Deadline& deadline, const Transport& transport) {
  json reply;
  RpcResult result = call(endpoint, add_uri_request(endpoint.secret, download), timeouts, deadline,
                          kMaxAnswerBytes, transport, reply);
  if (result.verdict == Verdict::kAccepted && !reply["result"].is_string()) {
    return {Verdict::kUnusable, "the answer holds no download id"};
  }
  return result;
}

}  // namespace quelvor::cidm
