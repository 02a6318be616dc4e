// What visit_web_page needs of its surroundings, as one interface that tests replace: the system's
// HTTP operations, the COM objects it makes, and its event points.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/automation.h"
#include "platform/winhttp.h"

namespace quelvor {

// Every operation is pure virtual, so a test derives its own mediator that answers each WinHTTP
// call, supplies the object factory and decides what an event point does. SystemWebMediator is the
// derivation built on the platform.
class WebMediator {
 public:
  WebMediator() = default;
  // Copying is defaulted explicitly because a user-declared destructor makes the implicit copy
  // deprecated. The base holds no data, so a copy duplicates only what a derived class adds.
  WebMediator(const WebMediator&) = default;
  WebMediator& operator=(const WebMediator&) = default;
  // Virtual so that a mediator owned through a WebMediator pointer or reference is destroyed as
  // its own derived type.
  virtual ~WebMediator() = default;

  // The WinHTTP operations, each as the platform function of its name (platform/winhttp.h).
  virtual bool WinHttpCheckPlatform() = 0;
  // Results keep the meaning of the platform function of the same name: a bool reports success, so
  // a replacement that returns false makes the caller take its failure path.
  virtual bool WinHttpCrackUrl(const char16_t* url, std::uint32_t url_length, std::uint32_t flags,
                               platform::WinHttpUrlComponents* components) = 0;
  // The handle type is the platform's, but every call that takes a handle goes through this
  // interface. A replacement may therefore hand out handles of its own making that the platform
  // never saw.
  virtual platform::WinHttpHandle WinHttpOpen(const char16_t* user_agent, std::uint32_t access_type,
                                              const char16_t* proxy_list,
                                              const char16_t* proxy_bypass,
                                              std::uint32_t flags) = 0;
  // server_port is 16 bits wide, which covers the whole range of a TCP port.
  virtual platform::WinHttpHandle WinHttpConnect(platform::WinHttpHandle session,
                                                 const char16_t* server_name,
                                                 std::uint16_t server_port,
                                                 std::uint32_t reserved) = 0;
  // accept_types is a pointer to an array of text pointers, passed through as given.
  virtual platform::WinHttpHandle WinHttpOpenRequest(
      platform::WinHttpHandle connection, const char16_t* verb, const char16_t* object_name,
      const char16_t* version, const char16_t* referrer, const char16_t* const* accept_types,
      std::uint32_t flags) = 0;
  // The four timeouts are plain ints, in the units the platform function of this name takes.
  virtual bool WinHttpSetTimeouts(platform::WinHttpHandle handle, int resolve_timeout,
                                  int connect_timeout, int send_timeout, int receive_timeout) = 0;
  virtual bool WinHttpSetCredentials(platform::WinHttpHandle request, std::uint32_t auth_targets,
                                     std::uint32_t auth_scheme, const char16_t* user_name,
                                     const char16_t* password, void* auth_params) = 0;
  virtual bool WinHttpSetOption(platform::WinHttpHandle handle, std::uint32_t option,
                                const void* buffer, std::uint32_t buffer_length) = 0;
  virtual bool WinHttpAddRequestHeaders(platform::WinHttpHandle request, const char16_t* headers,
                                        std::uint32_t length, std::uint32_t modifiers) = 0;
  // context is an integer as wide as a pointer, so it can carry an address through the request
  // unchanged.
  virtual bool WinHttpSendRequest(platform::WinHttpHandle request, const char16_t* headers,
                                  std::uint32_t headers_length, const void* optional,
                                  std::uint32_t optional_length, std::uint32_t total_length,
                                  std::uintptr_t context) = 0;
  virtual bool WinHttpReceiveResponse(platform::WinHttpHandle request, void* reserved) = 0;
  // The counts come back through out pointers rather than the result. A replacement must set
  // *bytes_available here, and *bytes_read in WinHttpReadData, before returning true, because true
  // alone does not say how much data there is.
  virtual bool WinHttpQueryDataAvailable(platform::WinHttpHandle request,
                                         std::uint32_t* bytes_available) = 0;
  virtual bool WinHttpReadData(platform::WinHttpHandle request, void* buffer,
                               std::uint32_t bytes_to_read, std::uint32_t* bytes_read) = 0;
  // buffer_length and index are pointers because the platform function both reads and writes them.
  // A replacement updates them the same way, or the caller misjudges the size and position of what
  // it asked for.
  virtual bool WinHttpQueryHeaders(platform::WinHttpHandle request, std::uint32_t info_level,
                                   const char16_t* name, void* buffer, std::uint32_t* buffer_length,
                                   std::uint32_t* index) = 0;
  virtual bool WinHttpCloseHandle(platform::WinHttpHandle handle) = 0;

  // Where the regular expression and the byte stream components come from.
  virtual platform::ObjectFactory& objects() = 0;

  // An event point: a long request lets the window handle its pending events here. Called on the
  // window's thread only.
  virtual void process_pending_events() = 0;
};

// The platform's operations and components. At each event point it runs `pending_events`, or
// nothing when that is empty.
class SystemWebMediator : public WebMediator {
 public:
  // pending_events defaults to an empty function, so a mediator built without one makes every
  // event point do nothing.
  explicit SystemWebMediator(std::function<void()> pending_events = {});

  bool WinHttpCheckPlatform() override;
  bool WinHttpCrackUrl(const char16_t* url, std::uint32_t url_length, std::uint32_t flags,
                       platform::WinHttpUrlComponents* components) override;
  platform::WinHttpHandle WinHttpOpen(const char16_t* user_agent, std::uint32_t access_type,
                                      const char16_t* proxy_list, const char16_t* proxy_bypass,
                                      std::uint32_t flags) override;
  platform::WinHttpHandle WinHttpConnect(platform::WinHttpHandle session,
                                         const char16_t* server_name, std::uint16_t server_port,
                                         std::uint32_t reserved) override;
  platform::WinHttpHandle WinHttpOpenRequest(platform::WinHttpHandle connection,
                                             const char16_t* verb, const char16_t* object_name,
                                             const char16_t* version, const char16_t* referrer,
                                             const char16_t* const* accept_types,
                                             std::uint32_t flags) override;
  bool WinHttpSetTimeouts(platform::WinHttpHandle handle, int resolve_timeout, int connect_timeout,
                          int send_timeout, int receive_timeout) override;
  bool WinHttpSetCredentials(platform::WinHttpHandle request, std::uint32_t auth_targets,
                             std::uint32_t auth_scheme, const char16_t* user_name,
                             const char16_t* password, void* auth_params) override;
  bool WinHttpSetOption(platform::WinHttpHandle handle, std::uint32_t option, const void* buffer,
                        std::uint32_t buffer_length) override;
  bool WinHttpAddRequestHeaders(platform::WinHttpHandle request, const char16_t* headers,
                                std::uint32_t length, std::uint32_t modifiers) override;
  bool WinHttpSendRequest(platform::WinHttpHandle request, const char16_t* headers,
                          std::uint32_t headers_length, const void* optional,
                          std::uint32_t optional_length, std::uint32_t total_length,
                          std::uintptr_t context) override;
  bool WinHttpReceiveResponse(platform::WinHttpHandle request, void* reserved) override;
  bool WinHttpQueryDataAvailable(platform::WinHttpHandle request,
                                 std::uint32_t* bytes_available) override;
  bool WinHttpReadData(platform::WinHttpHandle request, void* buffer, std::uint32_t bytes_to_read,
                       std::uint32_t* bytes_read) override;
  bool WinHttpQueryHeaders(platform::WinHttpHandle request, std::uint32_t info_level,
                           const char16_t* name, void* buffer, std::uint32_t* buffer_length,
                           std::uint32_t* index) override;
  bool WinHttpCloseHandle(platform::WinHttpHandle handle) override;

  platform::ObjectFactory& objects() override;
  // Calling an empty std::function throws std::bad_function_call, so the empty default must be
  // tested before each call to pending_events_.
  void process_pending_events() override;

 private:
  // The defaulted copy operations copy this field with the mediator, so a copy runs the same
  // callback at its event points. Like the base's event point, that callback runs on the window's
  // thread only.
  std::function<void()> pending_events_;
};

}  // namespace quelvor
