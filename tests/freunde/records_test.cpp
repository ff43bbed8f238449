// The book's exact written form and the strict reader's table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "freunde/records.h"

namespace wl {
namespace {

// Fields not set here keep their defaults, which shows that the writer leaves none out. The name
// mixes a quote, a two-byte letter, a control character and a tab, each with its own written form,
// and the blocked entry has a person but no tnid.
Buch sample_book() {
  Buch b;
  b.version = 1;
  Freund f;
  f.tnid = "497628420";
  f.name = "Anna \"A\" M\xC3\xBCller\x1F\t";
  f.seit = 1700000000;
  f.online = true;
  b.freunde.push_back(f);
  Anfrage a;
  a.tnid = "1234567890";
  a.richtung = RequestDirection::ausgehend;
  a.nachricht = "Hallo\\\n";
  b.anfragen.push_back(a);
  b.blockiert.push_back(Blockiert{"", 5, "p1", "", ""});
  b.tnid = "111222333";
  b.stand = 42;
  return b;
}

TEST(BuchWriter, WritesEveryFieldInOrderIndentedByTwo) {
  const std::string expected = R"({
  "version": 1,
  "freunde": [
    {
      "tnid": "497628420",
      "name": "Anna \"A\" Müller\u001f\t",
      "seit": 1700000000,
      "online": true,
      "gesehen": 0,
      "person": "",
      "handle": "",
      "geraete": [],
      "quelle": ""
    }
  ],
  "anfragen": [
    {
      "tnid": "1234567890",
      "name": "",
      "wann": 0,
      "richtung": "ausgehend",
      "nachricht": "Hallo\\\n",
      "online": false,
      "person": "",
      "handle": "",
      "quelle": ""
    }
  ],
  "blockiert": [
    {
      "tnid": "",
      "seit": 5,
      "person": "p1",
      "handle": "",
      "name": ""
    }
  ],
  "tnid": "111222333",
  "konto": "",
  "stand": 42
})";
  EXPECT_EQ(buch_file_text(sample_book()), expected);
  // The reader is stricter than a plain JSON parser, so the writer's own output is read back to
  // show that it is accepted and loses nothing.
  auto again = read_buch_text(expected);
  ASSERT_TRUE(again) << again.error_text();
  EXPECT_EQ(*again, sample_book());
}

TEST(BuchWriter, EmptyBookHasEmptyLists) {
  EXPECT_EQ(buch_file_text(Buch{}),
            "{\n  \"version\": 0,\n  \"freunde\": [],\n  \"anfragen\": [],\n  \"blockiert\": [],\n  \"tnid\": \"\",\n"
            "  \"konto\": \"\",\n  \"stand\": 0\n}");
}

constexpr const char* kFriend = R"({"tnid":"1","name":"x"})";

// Puts the text in as it is, without parsing it, so a case can pass duplicate keys, wrong types or
// the array form of a record.
std::string with_friend(const std::string& friend_json) { return R"({"freunde":[)" + friend_json + "]}"; }
std::string with_request(const std::string& request_json) { return R"({"anfragen":[)" + request_json + "]}"; }

TEST(BuchReader, RefusesWhatTheRulesForbid) {
  struct Case {
    // Several rows sit right at a limit: 4294967296 is one more than 32 bits hold, 1e3 is a whole
    // number but in a refused notation, and the friend array has ten values for nine fields. In
    // the UTF-8 row, \xC3 needs a continuation byte and \x28 is none.
    std::string what, text, named;  // `named`: what the error text must contain
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}", "Byte-Order"},
      {"empty file", "", ""},
      {"trailing text", "{} x", ""},
      {"second value", "{}{}", ""},
      {"duplicate key", R"({"tnid":"1","tnid":"2"})", "doppelt"},
      {"duplicate nested key", with_friend(R"({"tnid":"1","seit":1,"seit":2})"), "doppelt"},
      {"tnid beside von_tnid", with_request(R"({"tnid":"1","von_tnid":"2","richtung":"eingehend"})"), "von_tnid"},
      {"null name", with_friend(R"({"tnid":"1","name":null})"), "name"},
      {"negative seit", with_friend(R"({"tnid":"1","seit":-1})"), "seit"},
      {"fractional seit", with_friend(R"({"tnid":"1","seit":1.5})"), "seit"},
      {"exponent seit", with_friend(R"({"tnid":"1","seit":1e3})"), "seit"},
      {"online as text", with_friend(R"({"tnid":"1","online":"true"})"), "online"},
      {"version 2^32", R"({"version":4294967296})", "version"},
      {"Eingehend", with_request(R"({"tnid":"1","richtung":"Eingehend"})"), "richtung"},
      {"friend without tnid", with_friend(R"({"name":"x"})"), "tnid"},
      {"device without tnid", with_friend(R"({"tnid":"1","geraete":[{"label":"l"}]})"), "tnid"},
      {"request without tnid", with_request(R"({"richtung":"eingehend"})"), "tnid"},
      {"request without richtung", with_request(R"({"tnid":"1"})"), "richtung"},
      {"invalid UTF-8", std::string(R"({"konto":")") + "\xC3\x28" + "\"}", ""},
      {"list as null", R"({"freunde":null})", "freunde"},
      {"too many array values", with_friend(R"(["1","n",0,false,0,"","",[],"",1])"), ""},
      {"richtung object with value", with_request(R"({"tnid":"1","richtung":{"eingehend":1}})"), "richtung"},
      {"not an object", "\"x\"", ""},
  };
  for (const auto& c : cases) {
    auto book = read_buch_text(c.text);
    // Ends the test at the first text wrongly accepted, because the lines below read its error.
    ASSERT_FALSE(book) << c.what;
    EXPECT_FALSE(book.error_text().empty()) << c.what;
    EXPECT_NE(book.error_text().find(c.named), std::string::npos) << c.what << ": " << book.error_text();
  }
}

TEST(BuchReader, AcceptsTheAllowedForms) {
  // von_tnid stands in for tnid when it is alone; the two together are refused above. The unknown
  // key zz is skipped with all that is nested in it.
  auto von = read_buch_text(with_request(R"({"von_tnid":"77","richtung":"ausgehend","zz":{"a":[1,{"b":null}]}})"));
  ASSERT_TRUE(von) << von.error_text();
  EXPECT_EQ(von->anfragen.at(0).tnid, "77");
  EXPECT_EQ(von->anfragen.at(0).richtung, RequestDirection::ausgehend);

  // The direction may also be an object with the value's name as key and null as content; with 1
  // in place of null it is refused.
  auto object_direction = read_buch_text(with_request(R"({"tnid":"1","richtung":{"eingehend":null}})"));
  ASSERT_TRUE(object_direction) << object_direction.error_text();
  EXPECT_EQ(object_direction->anfragen.at(0).richtung, RequestDirection::eingehend);

  // Arrays fill the fields in written order, and values left off at the end take their defaults.
  // Here 7 is the version, ["5","Bob",3,true] gives tnid, name, seit and online, and ["", 9] gives
  // a blocked entry its seit. Blanks and a line break around the value are allowed.
  auto arrays = read_buch_text(R"( [7, [["5","Bob",3,true]], [], [["", 9]]] )" "\n");
  ASSERT_TRUE(arrays) << arrays.error_text();
  EXPECT_EQ(arrays->version, 7u);
  EXPECT_EQ(arrays->freunde.at(0).name, "Bob");
  EXPECT_TRUE(arrays->freunde.at(0).online);
  EXPECT_EQ(arrays->blockiert.at(0).seit, 9u);

  // "version" is a field of the book, not of a friend, so here it is an unknown key and its text
  // value is not checked. Unknown keys are dropped, so they are gone once the book is written
  // again.
  auto unknown = read_buch_text(with_friend(R"({"tnid":"1","neu":{"tief":[[{}]]},"version":"x"})"));
  ASSERT_TRUE(unknown) << unknown.error_text();
  EXPECT_EQ(buch_file_text(*unknown).find("neu"), std::string::npos);

  // A blocked entry may lack its tnid, unlike a friend, a device or a request. 4294967295 is the
  // largest version accepted.
  auto blocked = read_buch_text(R"({"blockiert":[{"name":"ohne ID"}], "version": 4294967295})");
  ASSERT_TRUE(blocked) << blocked.error_text();
  EXPECT_EQ(blocked->blockiert.at(0).tnid, "");
  EXPECT_EQ(blocked->version, 4294967295u);
}

TEST(StandReader, ReadsAParsedAnswerByTheSameRules) {
  // The entry under eingehend says "ausgehend" and is still accepted: richtung has to be present
  // and readable, but it is not compared with the list it stands in.
  auto good = read_stand(nlohmann::json::parse(
      R"({"ok":true,"tnid":"1","eingehend":[{"tnid":"2","richtung":"ausgehend"}],"error":"", "x": 1})"));
  ASSERT_TRUE(good) << good.error_text();
  EXPECT_TRUE(good->ok);
  EXPECT_EQ(good->eingehend.at(0).tnid, "2");

  auto no_direction = read_stand(nlohmann::json::parse(R"({"ok":true,"eingehend":[{"tnid":"2"}]})"));
  ASSERT_FALSE(no_direction);
  EXPECT_NE(no_direction.error_text().find("richtung"), std::string::npos);
  EXPECT_FALSE(read_stand(nlohmann::json::parse(R"({"ok":"yes"})")));
  EXPECT_TRUE(read_stand(nlohmann::json::parse("[]")));  // array form: every field its default
  EXPECT_FALSE(read_stand(nlohmann::json::parse("3")));
}

}  // namespace
}  // namespace wl
