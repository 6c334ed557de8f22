#include "Resume/ResumeService.hpp"

#include <cstdlib>

#include "Resume/ResumeRecords.hpp"

namespace nuvik::keeper {
namespace {

class ResumeService final : public KeeperResume {
public:
    bool open() override { return records_.open(); }
    std::optional<std::string> tokenEnv() const override { return records_.tokenEnv(); }
    std::optional<std::string> paneEnv() const override { return records_.paneEnv(); }
    void setHome(std::string_view home) override { records_.setHome(std::string(home)); }
    void setSession(int master, pid_t child) override { records_.setSession(master, child); }
    int inbox() const override { return records_.inbox(); }
    void receive(std::string_view report) override { records_.receive(report); }
    int timeout(int timeoutMs) override { return records_.timeout(timeoutMs); }
    bool enterDirectory(const std::string& directory, const std::string& executable) override {
        return resume::ResumeRecords::enterDirectory(directory, executable, std::getenv(resume::kIdentitiesVariable));
    }
    void close(bool removeRecord) override { records_.close(removeRecord); }

private:
    resume::ResumeRecords records_;
};

}  // namespace

std::unique_ptr<KeeperResume> makeResumeService() { return std::make_unique<ResumeService>(); }

}  // namespace nuvik::keeper
