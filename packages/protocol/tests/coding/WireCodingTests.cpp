// The generic coder, through small types of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "../support/WireTestSupport.hpp"
#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::test {

enum class Flavour { plain, withRaw };
NUVIK_WIRE_RAW_ENUM_CODABLE(Flavour);
NUVIK_WIRE_RAW_ENUM_TABLE(Flavour, (coding::RawTable<Flavour>{{Flavour::plain, "plain"}, {Flavour::withRaw, "with-raw"}}))

struct Inner {
    std::string path;
    std::optional<std::int32_t> count;
    bool operator==(const Inner&) const = default;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (path, count))
NUVIK_WIRE_CODABLE(Inner);
NUVIK_WIRE_RECORD(Inner)

struct Sample {
    std::string zeta;
    bool flag = false;
    std::int64_t signedValue = 0;
    std::uint64_t seq = 0;
    double ratio = 0;
    Date when{};
    UUID id{};
    Data bytes{};
    std::optional<std::string> note;
    std::vector<Inner> inners;
    std::map<std::string, std::int32_t> counts;
    Flavour flavour = Flavour::plain;
    std::string default_;
    bool operator==(const Sample&) const = default;
};
BOOST_DESCRIBE_STRUCT(Sample, (), (zeta, flag, signedValue, seq, ratio, when, id, bytes, note, inners, counts, flavour, default_))
NUVIK_WIRE_CODABLE(Sample);
NUVIK_WIRE_RECORD(Sample)

struct StateWorking {
    static constexpr std::string_view wireCase = "working";
    bool operator==(const StateWorking&) const = default;
};
BOOST_DESCRIBE_STRUCT(StateWorking, (), ())
struct StateIdle {
    static constexpr std::string_view wireCase = "idle";
    bool operator==(const StateIdle&) const = default;
};
BOOST_DESCRIBE_STRUCT(StateIdle, (), ())
struct StateDone {
    static constexpr std::string_view wireCase = "done";
    bool operator==(const StateDone&) const = default;
};
BOOST_DESCRIBE_STRUCT(StateDone, (), ())
struct StateNeedsYou {
    static constexpr std::string_view wireCase = "needsYou";
    std::string reason;
    std::optional<std::string> detail;
    bool operator==(const StateNeedsYou&) const = default;
};
BOOST_DESCRIBE_STRUCT(StateNeedsYou, (), (reason, detail))
struct StatePositional {
    static constexpr std::string_view wireCase = "positional";
    std::uint64_t _0 = 0;
    std::string _1;
    bool operator==(const StatePositional&) const = default;
};
BOOST_DESCRIBE_STRUCT(StatePositional, (), (_0, _1))

struct State : std::variant<StateWorking, StateIdle, StateDone, StateNeedsYou, StatePositional> {
    using variant::variant;
};
NUVIK_WIRE_CODABLE(State);
NUVIK_WIRE_ENVELOPE(State)

Sample makeSample() {
    Sample s;
    s.zeta = "a/b/c";
    s.flag = true;
    s.signedValue = -42;
    s.seq = 18446744073709551615ull;
    s.ratio = 0.1;
    s.when = DateCoding::parse("2026-12-17T08:20:05Z").value();
    s.id = UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
    s.bytes = Data::fromString("hi!?");
    s.inners = {{"x", 3}, {"y", std::nullopt}};
    s.counts = {{"b", 2}, {"a", 1}};
    s.flavour = Flavour::withRaw;
    s.default_ = "d";
    return s;
}

TEST(WireCoding, RecordEncodesSortedCompactWithExactValueForms) {
    EXPECT_EQ(wire(makeSample()),
              R"({"bytes":"aGkhPw==","counts":{"a":1,"b":2},"default":"d","flag":true,"flavour":"with-raw",)"
              R"("id":"0F8FAD5B-D9CB-469F-A165-70867728950E","inners":[{"count":3,"path":"x"},{"path":"y"}],)"
              R"("ratio":0.1,"seq":18446744073709551615,"signedValue":-42,"when":"2026-12-17T08:20:05Z","zeta":"a/b/c"})");
}

TEST(WireCoding, RecordDecodesBackAndIgnoresUnknownKeys) {
    auto text = wire(makeSample());
    text.insert(1, R"("unknown":[1,2],)");
    auto back = read<Sample>(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, makeSample());
}

TEST(WireCoding, PrettyEncoderIndentsAndKeepsOrder) {
    Inner inner{"p", 1};
    auto pretty = WireCoding::encoder().encode(inner);
    ASSERT_TRUE(pretty);
    EXPECT_EQ(*pretty, "{\n  \"count\": 1,\n  \"path\": \"p\"\n}");
}

TEST(WireCoding, OptionalNullOrMissingReadsAbsentAndIsNeverWritten) {
    auto a = read<Inner>(R"({"path":"p","count":null})");
    auto b = read<Inner>(R"({"path":"p"})");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->count, std::nullopt);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(wire(*a), R"({"path":"p"})");
}

struct Refusal {
    const char* name;
    const char* json;
    DecodingError::Kind kind;
    const char* path;
};

TEST(WireCoding, StrictReadsRefuseWrongTypesAndRanges) {
    const std::string base = wire(makeSample());
    auto with = [&](std::string key, std::string value) {
        nlohmann::json j = nlohmann::json::parse(base);
        j[key] = nlohmann::json::parse(value);
        return j.dump();
    };
    using K = DecodingError::Kind;
    struct Case {
        std::string name, json;
        K kind;
        std::string path;
    } cases[] = {
        {"bool from number", with("flag", "1"), K::typeMismatch, "flag"},
        {"bool from string", with("flag", "\"true\""), K::typeMismatch, "flag"},
        {"int from bool", with("signedValue", "true"), K::typeMismatch, "signedValue"},
        {"int from fraction", with("signedValue", "1.5"), K::dataCorrupted, "signedValue"},
        {"int too large", with("signedValue", "9223372036854775808"), K::dataCorrupted, "signedValue"},
        {"unsigned from negative", with("seq", "-1"), K::dataCorrupted, "seq"},
        {"unsigned beyond 64 bits", with("seq", "18446744073709551616"), K::dataCorrupted, "seq"},
        {"int32 out of range", R"({"path":"p","count":2147483648})", K::dataCorrupted, "count"},
        {"string from number", with("zeta", "5"), K::typeMismatch, "zeta"},
        {"date not ISO", with("when", "\"2026-12-17 08:20:05\""), K::dataCorrupted, "when"},
        {"date with fraction", with("when", "\"2026-12-17T08:20:05.5Z\""), K::dataCorrupted, "when"},
        {"date invalid day", with("when", "\"2026-02-30T08:20:05Z\""), K::dataCorrupted, "when"},
        {"uuid too short", with("id", "\"0f8fad5b-d9cb-469f-a165-70867728950\""), K::dataCorrupted, "id"},
        {"base64 without padding", with("bytes", "\"aGk\""), K::dataCorrupted, "bytes"},
        {"base64 with space", with("bytes", "\"aG k=\""), K::dataCorrupted, "bytes"},
        {"unknown raw value", with("flavour", "\"With-raw\""), K::dataCorrupted, "flavour"},
        {"required null", with("zeta", "null"), K::valueNotFound, "zeta"},
        {"nested wrong type", with("inners", R"([{"path":1}])"), K::typeMismatch, "inners[0].path"},
        {"not JSON", "{\"zeta\":", K::dataCorrupted, ""},
    };
    for (const auto& c : cases) {
        std::optional<DecodingError> error;
        if (c.path == "count") {
            auto r = read<Inner>(c.json);
            if (!r) error = r.error();
        } else {
            auto r = read<Sample>(c.json);
            if (!r) error = r.error();
        }
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind, c.kind) << c.name << ": " << error->message();
        EXPECT_EQ(describePath(error->codingPath), c.path) << c.name;
    }
}

TEST(WireCoding, MissingRequiredKeyIsKeyNotFound) {
    auto r = read<Inner>(R"({"count":1})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DecodingError::Kind::keyNotFound);
    EXPECT_EQ(r.error().debugDescription, "No value associated with key \"path\".");
}

TEST(WireCoding, WholeFloatsAndLargeUnsignedReadExactly) {
    auto r = read<Inner>(R"({"path":"p","count":7.0})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, 7);
    Sample s = makeSample();
    s.seq = (1ull << 53) + 1;
    auto back = read<Sample>(wire(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seq, (1ull << 53) + 1);
}

TEST(WireCoding, WholeDoublesAreWrittenWithoutFractionAndOverflowIsRefused) {
    Sample s = makeSample();
    s.ratio = 11.0;
    EXPECT_NE(wire(s).find("\"ratio\":11,"), std::string::npos);
    s.ratio = -2.5;
    EXPECT_NE(wire(s).find("\"ratio\":-2.5,"), std::string::npos);
    auto back = read<Sample>(wire(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ratio, -2.5);
    std::string overflow = wire(makeSample());
    overflow.replace(overflow.find("0.1"), 3, "1e400");
    auto r = read<Sample>(overflow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DecodingError::Kind::dataCorrupted);
}

TEST(WireCoding, NonFiniteNumberFailsTheWholeDocument) {
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        Sample s = makeSample();
        s.ratio = bad;
        auto r = WireCoding::wireEncoder().encode(s);
        ASSERT_FALSE(r);
        EXPECT_EQ(describePath(r.error().codingPath), "ratio");
    }
}

TEST(WireCoding, InvalidUTF8IsReplacedBeforeEncoding) {
    Inner inner{std::string("ok\xC3(\xFF") + "\xE2\x82", 1};
    EXPECT_EQ(wire(inner), "{\"count\":1,\"path\":\"ok\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

TEST(WireCoding, DatesAreWholeSecondsUTCAndSubSecondsAreCut) {
    Sample s = makeSample();
    s.when = DateCoding::parse("2026-12-17T08:20:05Z").value() + std::chrono::milliseconds(987);
    auto text = wire(s);
    EXPECT_NE(text.find("\"when\":\"2026-12-17T08:20:05Z\""), std::string::npos);
    auto back = read<Sample>(text);
    ASSERT_TRUE(back);
    EXPECT_NE(*back, s);  // the record read back lost its sub-second part
    EXPECT_EQ(back->when, DateCoding::parse("2026-12-17T08:20:05Z").value());
    EXPECT_EQ(DateCoding::parse("2026-12-17T10:20:05+02:00"), DateCoding::parse("2026-12-17T08:20:05Z"));
    EXPECT_EQ(DateCoding::format(DateCoding::parse("1970-01-01T00:00:00Z").value() - std::chrono::milliseconds(500)),
              "1969-12-31T23:59:59Z");
    EXPECT_FALSE(DateCoding::parse("2026-12-17T08:20:05.5Z"));
    // Far dates (a peer's "distant future") keep their value.
    auto far = DateCoding::parse("4001-01-01T00:00:00Z");
    ASSERT_TRUE(far);
    EXPECT_EQ(DateCoding::format(*far), "4001-01-01T00:00:00Z");
    EXPECT_EQ(DateCoding::format(DateCoding::parse("0001-01-01T00:00:00Z").value()), "0001-01-01T00:00:00Z");
    EXPECT_EQ(DateCoding::parseLenient("2026-12-17T08:20:05.25Z"),
              DateCoding::parse("2026-12-17T08:20:05Z").value() + std::chrono::milliseconds(250));
}

TEST(WireCoding, UUIDAcceptsEitherCaseAndWritesUpperCase) {
    auto lower = UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    auto upper = UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->uuidString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    for (const char* bad : {"", "0f8fad5bd9cb469fa16570867728950e", "0f8fad5b-d9cb-469f-a165-70867728950g",
                            "{0f8fad5b-d9cb-469f-a165-70867728950e}"})
        EXPECT_FALSE(UUID::parse(bad)) << bad;
    auto random = UUID::random();
    EXPECT_EQ(random.uuidString()[14], '4');
}

TEST(WireCoding, Base64RoundTripsEveryPaddingLength) {
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto encoded = Base64::encode(Data::fromString(s));
        auto decoded = Base64::decode(encoded);
        ASSERT_TRUE(decoded) << s;
        EXPECT_EQ(decoded->toString(), s);
    }
    EXPECT_EQ(Base64::encode(Data::fromString("foobar")), "Zm9vYmFy");
    EXPECT_EQ(Base64::encode(Data::fromString("fo")), "Zm8=");
    for (const char* bad : {"Zm8", "Zm8==", "Z===", "Zm9v\nYmFy", "Zm-_"}) EXPECT_FALSE(Base64::decode(bad)) << bad;
}

TEST(WireCoding, EnvelopeWritesOneCaseKeyWithPayloadObject) {
    EXPECT_EQ(wire(State{StateWorking{}}), R"({"working":{}})");
    EXPECT_EQ(wire(State{StateNeedsYou{"input", std::nullopt}}), R"({"needsYou":{"reason":"input"}})");
    EXPECT_EQ(wire(State{StatePositional{7, "x"}}), R"({"positional":{"_0":7,"_1":"x"}})");
}

TEST(WireCoding, EnvelopeCountsOnlyCaseKeys) {
    struct Case {
        const char* json;
        std::optional<State> expected;
    } cases[] = {
        {R"({"idle":{}})", State{StateIdle{}}},
        {R"({"idle":{},"seq":1})", State{StateIdle{}}},
        {R"({"needsYou":{"reason":"input","extra":true}})", State{StateNeedsYou{"input", std::nullopt}}},
        {R"({"idle":{},"done":{}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"seq":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = read<State>(c.json);
        if (c.expected) {
            ASSERT_TRUE(r) << c.json << ": " << r.error().message();
            EXPECT_EQ(*r, *c.expected) << c.json;
        } else {
            ASSERT_FALSE(r) << c.json;
            EXPECT_EQ(r.error().kind, DecodingError::Kind::typeMismatch);
            EXPECT_EQ(r.error().debugDescription, "Invalid number of keys found, expected one.");
            EXPECT_TRUE(r.error().codingPath.empty());
        }
    }
}

TEST(WireCoding, EnvelopePayloadMustBeAnObjectWithRequiredMembers) {
    for (const char* bad : {R"({"working":null})", R"({"working":1})", R"({"working":[]})"}) {
        auto r = read<State>(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, DecodingError::Kind::typeMismatch) << bad;
    }
    auto missing = read<State>(R"({"needsYou":{}})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, DecodingError::Kind::keyNotFound);
    EXPECT_EQ(describePath(missing.error().codingPath), "needsYou");
}

TEST(WireCoding, RawEnumFunctionsUseTheTable) {
    EXPECT_EQ(rawValue(Flavour::withRaw), "with-raw");
    EXPECT_EQ(fromRawValue<Flavour>("with-raw"), Flavour::withRaw);
    EXPECT_EQ(fromRawValue<Flavour>("withRaw"), std::nullopt);
}

}  // namespace nuvik::test
