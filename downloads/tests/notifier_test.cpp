// The desktop sender against a notification service of the test's own on a private session bus.
// Each case is a CTest entry of its own under dbus-run-session (see CMakeLists.txt), which sets
// QUELVOR_PRIVATE_SESSION_BUS; without it the cases are skipped, so that nothing reaches the
// desktop of whoever runs the program by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "notifications.h"
#include "test_support.h"

namespace quelvor::downloads {
namespace {

using cidm::testing::ChildProcess;
using cidm::testing::read_file;
using cidm::testing::TempFolder;

bool on_private_bus() {
  return std::getenv("QUELVOR_PRIVATE_SESSION_BUS") != nullptr;
}

TEST(DownloadsNotifier, NoServiceOnTheBusSendsNothingWithoutError) {
  if (!on_private_bus()) GTEST_SKIP() << "run through ctest, on a private session bus";
  const auto notifier = desktop_notifier();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(notifier->send({"下载完成", "《甲》全部 1 集已下载完成"}));
  EXPECT_FALSE(notifier->send({"下载失败", "《甲》有 1 集下载失败"})) << "and again";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing said";
}

TEST(DownloadsNotifier, NoBusAtAllSendsNothingWithoutError) {
  if (!on_private_bus()) GTEST_SKIP() << "run through ctest, on a private session bus";
  TempFolder folder;
  // A bus address where nothing listens.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder.path() / "none").string()).c_str(),
           1);
  EXPECT_FALSE(desktop_notifier()->send({"下载完成", "《甲》全部 1 集已下载完成"}));
}

// Sends one notification to the service, started with `service_options`, and answers what it
// recorded.
std::string recorded(const std::string& service_options, const Notification& notification) {
  TempFolder folder;
  const std::string record = (folder.path() / "notifications.txt").string();
  std::vector<std::string> arguments = {DOWNLOADS_NOTIFICATION_SERVICE, record};
  if (!service_options.empty()) arguments.push_back(service_options);
  ChildProcess service(arguments, true);
  EXPECT_EQ(service.first_line(), "ready");
  EXPECT_TRUE(desktop_notifier()->send(notification));
  return read_file(record);
}

TEST(DownloadsNotifier, ServiceShowsTheNotification) {
  if (!on_private_bus()) GTEST_SKIP() << "run through ctest, on a private session bus";
  EXPECT_EQ(recorded("", {"下载失败", "《甲<&>》有 2 集下载失败：找不到文件：404"}),
            "下载失败|《甲<&>》有 2 集下载失败：找不到文件：404\n");
}

TEST(DownloadsNotifier, ServiceReadingMarkupGetsTheBodyEscaped) {
  if (!on_private_bus()) GTEST_SKIP() << "run through ctest, on a private session bus";
  EXPECT_EQ(recorded("markup", {"下载完成", "《<b>甲</b> & 乙》全部 2 集已下载完成"}),
            "下载完成|《&lt;b&gt;甲&lt;/b&gt; &amp; 乙》全部 2 集已下载完成\n");
}

}  // namespace
}  // namespace quelvor::downloads
