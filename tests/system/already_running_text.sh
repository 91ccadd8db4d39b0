# shellcheck shell=bash
# The text with which a second start of the agent finds the running one,
# word for word; the lifecycle and API tests both expect it.

# already_running_text PORT: the text for an agent whose API port is PORT
# (and its dashboard PORT + 1), with its final newline.
already_running_text() {
  printf '%s\n' \
    "The Brimol Agent is already running on this computer (port $1) —" \
    "probably as the background service you installed. You don't need to start it again." \
    "" \
    "  brimol-agent pair     show the pairing QR code for the phone" \
    "  brimol-agent open     open the dashboard (http://localhost:$(($1 + 1)))" \
    "  brimol-agent status   check it" \
    "" \
    "To run it in this terminal instead, first stop the service: brimol-agent uninstall"
}
