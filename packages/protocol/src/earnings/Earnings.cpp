#include "nuvik/earnings/Earnings.hpp"

#include <algorithm>

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/push/PushPreview.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(EarningsClient)
NUVIK_WIRE_RECORD(EarningsRepo)
NUVIK_WIRE_RECORD(EarningsRepositories)
NUVIK_WIRE_RECORD(EarningsActiveRepo)
NUVIK_WIRE_RAW_ENUM(EarningsPeriod)
NUVIK_WIRE_RECORD(Earnings)

namespace {

constexpr double maxHours = 1'000'000'000;
constexpr double maxAmount = 1'000'000'000'000;
constexpr double maxRate = 1'000'000;
constexpr std::size_t maxAmountsPerRepo = 8;
constexpr std::size_t maxNameCharacters = 80;
constexpr std::size_t maxNameBytes = 240;

// NaN fails every comparison, so it is never in range.
bool inRange(double value, double max) { return value >= 0 && value <= max; }

std::string cappedName(const std::string& name) { return PushPreviewContent::cap(name, maxNameCharacters, maxNameBytes); }

template <class T> std::vector<T> firstRows(const std::vector<T>& rows) {
    return {rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), Earnings::maxDetailRows))};
}

}  // namespace

bool Earnings::validCurrency(std::string_view code) {
    return code.size() >= 3 && code.size() <= 8 &&
           std::ranges::all_of(code, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

std::vector<Earnings::Repo> Earnings::limited(const std::vector<Repo>& rows) {
    std::vector<Repo> out;
    for (const auto& row : firstRows(rows)) {
        if (!inRange(row.hours, maxHours)) continue;
        // std::map orders the codes bytewise already.
        std::vector<std::pair<std::string, double>> codes;
        for (const auto& [code, amount] : row.amounts)
            if (validCurrency(code) && codes.size() < maxAmountsPerRepo) codes.emplace_back(code, amount);
        std::map<std::string, double> amounts;
        for (const auto& [code, amount] : codes)
            if (inRange(amount, maxAmount)) amounts.emplace(code, amount);
        out.push_back(Repo{cappedName(row.name), row.hours, std::move(amounts)});
    }
    return out;
}

void Earnings::limitDetails() {
    if (hoursToday && !inRange(*hoursToday, maxHours)) hoursToday.reset();
    if (hoursWeek && !inRange(*hoursWeek, maxHours)) hoursWeek.reset();
    if (perClient) {
        std::vector<Client> kept;
        for (auto row : firstRows(*perClient)) {
            if (!inRange(row.hours, maxHours) || !inRange(row.amount, maxAmount) || !validCurrency(row.currency))
                continue;
            row.name = cappedName(row.name);
            if (row.currentHourlyRate && !inRange(*row.currentHourlyRate, maxRate)) row.currentHourlyRate.reset();
            kept.push_back(std::move(row));
        }
        perClient = std::move(kept);
    }
    if (activeRepos) {
        std::vector<ActiveRepo> kept;
        for (auto row : firstRows(*activeRepos)) {
            if (!inRange(row.hourlyRate, maxRate) || !validCurrency(row.currency)) continue;
            row.name = cappedName(row.name);
            if (row.clientName) row.clientName = cappedName(*row.clientName);
            kept.push_back(std::move(row));
        }
        activeRepos = std::move(kept);
    }
    if (perRepo) {
        perRepo->today = limited(perRepo->today);
        perRepo->week = limited(perRepo->week);
    }
}

}  // namespace nuvik
