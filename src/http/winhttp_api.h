// The WinHTTP operations that visit_web_page is written against, as a table, so that the routine's
// steps can also run over operations other than the platform's own.
#pragma once

#include "core/text.h"
#include "http/visit_web_page.h"
#include "platform/winhttp.h"

namespace quelvor {

struct WinHttpApi {
  decltype(&platform::WinHttpCheckPlatform) WinHttpCheckPlatform = &platform::WinHttpCheckPlatform;
  decltype(&platform::WinHttpCrackUrl) WinHttpCrackUrl = &platform::WinHttpCrackUrl;
  decltype(&platform::WinHttpOpen) WinHttpOpen = &platform::WinHttpOpen;
  decltype(&platform::WinHttpConnect) WinHttpConnect = &platform::WinHttpConnect;
  decltype(&platform::WinHttpOpenRequest) WinHttpOpenRequest = &platform::WinHttpOpenRequest;
  decltype(&platform::WinHttpSetTimeouts) WinHttpSetTimeouts = &platform::WinHttpSetTimeouts;
  decltype(&platform::WinHttpSetCredentials) WinHttpSetCredentials =
      &platform::WinHttpSetCredentials;
  decltype(&platform::WinHttpSetOption) WinHttpSetOption = &platform::WinHttpSetOption;
  decltype(&platform::WinHttpAddRequestHeaders) WinHttpAddRequestHeaders =
      &platform::WinHttpAddRequestHeaders;
  decltype(&platform::WinHttpSendRequest) WinHttpSendRequest = &platform::WinHttpSendRequest;
  decltype(&platform::WinHttpReceiveResponse) WinHttpReceiveResponse =
      &platform::WinHttpReceiveResponse;
  decltype(&platform::WinHttpQueryDataAvailable) WinHttpQueryDataAvailable =
      &platform::WinHttpQueryDataAvailable;
  decltype(&platform::WinHttpReadData) WinHttpReadData = &platform::WinHttpReadData;
  decltype(&platform::WinHttpQueryHeaders) WinHttpQueryHeaders = &platform::WinHttpQueryHeaders;
  decltype(&platform::WinHttpCloseHandle) WinHttpCloseHandle = &platform::WinHttpCloseHandle;
};

// visit_web_page over the operations of `api`; visit_web_page itself uses the platform's.
Text visit_web_page_over(const WinHttpApi& api, TextView url, const VisitArguments& args);

}  // namespace quelvor
