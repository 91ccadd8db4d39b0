# The unit test files that the windows/386 build leaves out, each with the
# reason. Every other test file runs under Wine as it runs on Linux; the
# parts of these files that are portable logic are covered there too, through
# the files that test that logic alone.
set(BRIMOL_LINUX_ONLY_TESTS
  # They check that saved files get mode 0600 with stat(); on Windows the
  # file's access list keeps others out, built by owner_only_access, whose
  # text is tested on every platform.
  src/agent/config_test.cpp
  src/agent/state_test.cpp
  src/api/agent_certificate_test.cpp
  src/platform/owner_only_files_test.cpp
  # The systemd unit and the ufw firewall are the Linux flavour's; the
  # Windows flavour's task and firewall lines are tested in their own files.
  src/integration/systemd_service_test.cpp
  # The POSIX tool runner: sh, printf and kill as the programs it starts,
  # and the signal mask that children inherit.
  src/platform/tools_test.cpp
  # Raw BSD sockets (netinet, unistd, poll) on loopback to talk to the
  # server byte by byte, to hold a port, or to play a silent peer.
  src/http/http_server_test.cpp
  src/api/serve_test.cpp
  src/platform/curl_transfer_test.cpp
  src/platform/listener_address_use_test.cpp
  src/platform/port_probe_test.cpp
  # Network namespaces of their own (fork, unshare) for real pings and
  # silent addresses. Windows has no namespaces; its flavour pings with the
  # tool, and these tests check that command line on Linux.
  src/monitor/probes_test.cpp
  src/platform/icmp_socket_test.cpp
  src/testing/network_namespace_skip_test.cpp
  # Waits on std::latch, which GCC 12's libstdc++ without futexes builds on
  # a condition variable notified without its mutex: the wake-up can be lost
  # and the test hangs (seen under Wine). The product uses no latch.
  src/app/task_group_test.cpp
  # Python's qrcode and zbarimg, run on the build machine, as the reference
  # encoder and reader.
  src/qr/qr_reference_test.cpp
  # Real SMTP, HTTPS and Telegram peers (peers.py) started with posix_spawn
  # in a namespace of their own; what they test is curl and the sending code,
  # the same on both platforms.
  src/notify/channel_sender_test.cpp
  src/notify/email_test.cpp
  src/notify/http_client_test.cpp
  src/notify/notify_test.cpp
  src/notify/telegram_test.cpp
  src/notify/webhook_test.cpp
)
list(TRANSFORM BRIMOL_LINUX_ONLY_TESTS PREPEND ${CMAKE_SOURCE_DIR}/)
