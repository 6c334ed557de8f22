#pragma once

namespace nuvik::keeper::test {

inline constexpr const char* kPeerStandInFlag = "--as-peer";

// `<exe> --as-peer SOCKET STEP...`: connects and runs the steps, printing one
// line per read: "send:HEX", "recv:N" (prints the hex of up to N bytes),
// "eof" (prints "eof" when the keeper closes within 3 s, else "open").
int peerStandInMain(int argc, char** argv);

}  // namespace nuvik::keeper::test
