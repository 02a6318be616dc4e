# Sourced by the Windows test command and by the tests that stop the Wine server.
#
# Under the test command every test program runs on one Wine server that stays until the tests
# have ended (QUELVOR_WINE_SERVER_STAYS=1). A server that each test's program starts, and that ends
# when the last program does, resets a program that connects to it in that moment ("wine client
# error:0: recvmsg: Connection reset by peer"), failing a test that did nothing wrong.
#
# Starts that server for the prefix, with Wine's own background programs (services, devices),
# which would otherwise be started by the first test's program and keep its output open, so that
# CTest waited for them. All on /dev/null and without a display. $1: the wine program.
start_lasting_wine_server() {
  wineserver -p </dev/null >/dev/null 2>&1
  env -u DISPLAY "$1" cmd /c exit </dev/null >/dev/null 2>&1
}
