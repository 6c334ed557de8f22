#pragma once
// The earnings card: what work on the user's repositories billed today, this
// week and this month, as the Velmor daemon reports it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct EarningsClient {
    std::string name;
    double amount = 0;
    std::string currency;
    double hours = 0;
    std::optional<double> currentHourlyRate;
    bool operator==(const EarningsClient&) const = default;
};
BOOST_DESCRIBE_STRUCT(EarningsClient, (), (name, amount, currency, hours, currentHourlyRate))
NUVIK_WIRE_CODABLE(EarningsClient);

struct EarningsRepo {
    std::string name;
    double hours = 0;
    std::map<std::string, double> amounts;  // by currency code
    bool operator==(const EarningsRepo&) const = default;
};
BOOST_DESCRIBE_STRUCT(EarningsRepo, (), (name, hours, amounts))
NUVIK_WIRE_CODABLE(EarningsRepo);

struct EarningsRepositories {
    std::vector<EarningsRepo> today;
    std::vector<EarningsRepo> week;
    bool operator==(const EarningsRepositories&) const = default;
};
BOOST_DESCRIBE_STRUCT(EarningsRepositories, (), (today, week))
NUVIK_WIRE_CODABLE(EarningsRepositories);

struct EarningsActiveRepo {
    std::string name;
    std::optional<std::string> clientName;
    std::string currency;
    double hourlyRate = 0;
    bool operator==(const EarningsActiveRepo&) const = default;
};
BOOST_DESCRIBE_STRUCT(EarningsActiveRepo, (), (name, clientName, currency, hourlyRate))
NUVIK_WIRE_CODABLE(EarningsActiveRepo);

enum class EarningsPeriod { week, month };
BOOST_DESCRIBE_ENUM(EarningsPeriod, week, month)
NUVIK_WIRE_RAW_ENUM_CODABLE(EarningsPeriod);

struct Earnings {
    using Client = EarningsClient;
    using Repo = EarningsRepo;
    using Repositories = EarningsRepositories;
    using ActiveRepo = EarningsActiveRepo;
    using Period = EarningsPeriod;

    static constexpr std::size_t maxDetailRows = 32;

    std::string currency;
    double todayAmount = 0;
    double weekAmount = 0;
    double monthAmount = 0;
    double currentHourlyRate = 0;
    std::int64_t activeRepoCount = 0;
    Date asOf{};
    bool daemonReachable = false;
    std::optional<std::vector<Client>> perClient;
    std::optional<double> hoursToday;
    std::optional<double> hoursWeek;
    std::optional<Repositories> perRepo;
    std::optional<std::vector<ActiveRepo>> activeRepos;
    std::optional<std::vector<Period>> unavailablePeriods;

    // Bounds the detail rows, names and amounts; applied by the host before
    // publishing and by clients again on receipt. Never fails.
    void limitDetails();

    // 3 to 8 ASCII letters.
    static bool validCurrency(std::string_view code);
    // The repository rule: first 32 rows, hours in range, 8 amounts at most.
    static std::vector<Repo> limited(const std::vector<Repo>& rows);

    bool operator==(const Earnings&) const = default;
};
BOOST_DESCRIBE_STRUCT(Earnings, (),
                      (currency, todayAmount, weekAmount, monthAmount, currentHourlyRate, activeRepoCount, asOf,
                       daemonReachable, perClient, hoursToday, hoursWeek, perRepo, activeRepos, unavailablePeriods))
NUVIK_WIRE_CODABLE(Earnings);

}  // namespace nuvik
