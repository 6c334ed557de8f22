#include <gtest/gtest.h>

#include <string>

#include "Support/PeerStandIn.hpp"

// The test executable doubles as a scripted socket client: copied next to a
// keeper under the host's file name, it is the peer whose identity the
// keeper checks.
int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == nuvik::keeper::test::kPeerStandInFlag)
        return nuvik::keeper::test::peerStandInMain(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
