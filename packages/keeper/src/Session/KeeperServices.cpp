#include "Session/KeeperServices.hpp"

#include <unistd.h>

#include "GiveBack/GiveBackService.hpp"
#include "History/HistoryService.hpp"
#include "ProgramStatus/ProgramStatusService.hpp"
#include "Resume/ResumeService.hpp"

namespace nuvik::keeper {

KeeperStatus::Scan KeeperStatus::scan(std::string_view bytes, std::int64_t) {
    Scan scan;
    scan.consumed = bytes.size();
    return scan;
}
std::string KeeperStatus::statusRow() const { return "none\n"; }
std::string KeeperStatus::describeRow(std::size_t) const { return "none\n"; }
KeeperStatus::Announcement KeeperStatus::probe(std::int64_t) const { return {}; }
bool KeeperStatus::endSession() { return false; }

bool KeeperHistory::reserve() { return true; }
void KeeperHistory::openStore() {}
void KeeperHistory::closeStore() {}
int KeeperHistory::readStored(pid_t) { return 1; }
void KeeperHistory::acceptRow(std::string_view, bool) {}
void KeeperHistory::replaceTail(std::size_t) {}
std::uint64_t KeeperHistory::end() const { return 0; }
std::uint64_t KeeperHistory::kept() const { return 0; }
KeeperHistory::Page KeeperHistory::page(std::uint64_t, std::size_t, std::size_t) { return {}; }
std::optional<int> KeeperHistory::flushSpill() { return std::nullopt; }
bool KeeperHistory::compressionHasWork() const { return false; }
bool KeeperHistory::compressionInProgress() const { return false; }
bool KeeperHistory::compressStep() { return false; }
void KeeperHistory::release() {}

bool KeeperResume::open() { return true; }
std::optional<std::string> KeeperResume::tokenEnv() const { return std::nullopt; }
std::optional<std::string> KeeperResume::paneEnv() const { return std::nullopt; }
void KeeperResume::setHome(std::string_view) {}
void KeeperResume::setSession(int, pid_t) {}
int KeeperResume::inbox() const { return -1; }
void KeeperResume::receive(std::string_view) {}
int KeeperResume::timeout(int timeoutMs) { return timeoutMs; }
bool KeeperResume::enterDirectory(const std::string& directory, const std::string&) {
    return ::chdir(directory.c_str()) == 0;
}
void KeeperResume::close(bool) {}

bool KeeperGiveBack::step(bool) { return false; }

KeeperServices makeKeeperServices() {
    return KeeperServices{makeProgramStatusService(), makeHistoryService(), makeResumeService(),
                          makeGiveBackService()};
}

}  // namespace nuvik::keeper
