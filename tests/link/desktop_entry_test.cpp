/*
 * Checks the text functions for desktop entries and mimeapps.list on strings alone, without
 * touching a file. Paths are escaped into Exec lines and parsed back, values are read from entries
 * with unusual layouts, and the list of default handlers is edited and compared byte for byte. The
 * edits matter most where a file belongs to someone else, since whatever is not ours has to
 * survive.
 */
#include "link/desktop_entry.h"

#include <gtest/gtest.h>

namespace wl::link {
namespace {

TEST(ExecQuoting, PathsWithReservedCharactersReadBackUnchanged) {
  const std::vector<std::string> paths = {
      "/opt/Wendloop/wendloop", "/opt/mit blank/wendloop", "/opt/a\"b/wendloop", "/opt/$HOME/wendloop",
      "/opt/100%/wendloop",     "/opt/back\\slash/wendloop", "/opt/Grüße/wendloop", "/opt/`x`;&|/w",
  };
  for (const auto& path : paths) {
    // Both writers must read back alike, the one that quotes only when needed and the one that
    // always quotes. Exactly two arguments show that a blank or quote in the path did not split
    // it.
    for (const auto& exec : {exec_argument(path) + " %u", exec_quoted_argument(path) + " --tray"}) {
      auto arguments = exec_arguments(exec);
      ASSERT_TRUE(arguments) << exec;
      ASSERT_EQ(arguments->size(), 2u) << exec;
      EXPECT_EQ(arguments->front(), path) << exec;
    }
    EXPECT_EQ(exec_text(exec_quoted_argument(path) + " --tray"), "\"" + path + "\" --tray");
  }
}

TEST(ExecQuoting, OnlyReservedCharactersQuote) {
  EXPECT_EQ(exec_argument("/opt/Wendloop/wendloop"), "/opt/Wendloop/wendloop");
  EXPECT_EQ(exec_argument("/opt/Grüße/w"), "/opt/Grüße/w");
  EXPECT_EQ(exec_argument("/opt/100%/w"), "/opt/100%%/w");
  EXPECT_EQ(exec_argument("/opt/a b/w"), "\"/opt/a b/w\"");
  // Quoting rule first (\"), then the string rule doubles the backslash.
  EXPECT_EQ(exec_argument("/a\"b"), "\"/a\\\\\"b\"");
  // A quote that is not closed gives no arguments at all, not a guess at where the path ends.
  EXPECT_EQ(exec_arguments("\"/open quote"), std::nullopt);
}

TEST(DesktopEntry, ValuesOfForeignFiles) {
  // Blanks around the equals sign and the CR are not part of the value, and the first Exec wins.
  // Hidden=true stands in another group, so the entry does not count as hidden.
  const std::string crlf = "[Desktop Entry]\r\nName=X\r\nExec = /usr/bin/x --a\r\nExec=/second\r\n[Other]\r\nHidden=true\r\n";
  EXPECT_EQ(entry_value(crlf, "Exec"), "/usr/bin/x --a");
  EXPECT_FALSE(entry_is_hidden(crlf));
  EXPECT_EQ(entry_value("[Desktop Entry]\nName=X\n", "Exec"), std::nullopt);
  EXPECT_EQ(entry_value("Exec=/no/group\n", "Exec"), std::nullopt);
  EXPECT_TRUE(entry_is_hidden("[Desktop Entry]\nHidden=true\nExec=/x\n"));
}

TEST(MimeappsList, EditsKeepEveryOtherLineByteForByte) {
  const std::string mime = "x-scheme-handler/wendloop";
  const std::string ours = "wendloop-scheme-wendloop.desktop";
  struct Case {
    std::string before;
    std::string after;
  };
  // A missing group is added at the end, after a line break if the last line has none. New lines
  // take over the CRLF of the file. An existing default is replaced where it stands and its
  // duplicate dropped, while the same key under [Added Associations] is left alone.
  const std::vector<Case> cases = {
      {"", "[Default Applications]\nx-scheme-handler/wendloop=" + ours + ";\n"},
      {"# mine\n[Added Associations]\ntext/plain=ed.desktop;", "# mine\n[Added Associations]\ntext/plain=ed.desktop;\n"
                                                                 "[Default Applications]\nx-scheme-handler/wendloop=" + ours + ";\n"},
      {"[Default Applications]\r\ntext/html=ff.desktop;\r\n[Added Associations]\r\na=b\r\n",
       "[Default Applications]\r\ntext/html=ff.desktop;\r\nx-scheme-handler/wendloop=" + ours + ";\r\n[Added Associations]\r\na=b\r\n"},
      {"[Default Applications]\nx-scheme-handler/wendloop=old.desktop\ntext/html = ff.desktop ;\nx-scheme-handler/wendloop=dup.desktop\n",
       "[Default Applications]\nx-scheme-handler/wendloop=" + ours + ";\ntext/html = ff.desktop ;\n"},
      {"[Added Associations]\nx-scheme-handler/wendloop=keep.desktop;\n[Default Applications]\n",
       "[Added Associations]\nx-scheme-handler/wendloop=keep.desktop;\n[Default Applications]\nx-scheme-handler/wendloop=" + ours + ";\n"},
  };
  for (const auto& c : cases) {
    auto edited = mimeapps_with_default(c.before, mime, ours);
    EXPECT_EQ(edited, c.after) << c.before;
    EXPECT_EQ(mimeapps_default(edited, mime), ours);
  }
}

TEST(MimeappsList, RemovalTakesOnlyOurEntry) {
  const std::string ours = "wendloop-scheme-wendloop.desktop";
  // Our name leaves the list of the given type and other.desktop stays. The text/html line also
  // names our entry but is of another type, so it is not touched.
  const std::string before = "[Default Applications]\r\nx-scheme-handler/wendloop=" + ours +
                             ";other.desktop;\r\nx-scheme-handler/tarnovelle = foreign.desktop\r\ntext/html=" + ours + "\r\n";
  auto after = mimeapps_without(before, "x-scheme-handler/wendloop", ours);
  EXPECT_EQ(after, "[Default Applications]\r\nx-scheme-handler/wendloop=other.desktop;\r\n"
                   "x-scheme-handler/tarnovelle = foreign.desktop\r\ntext/html=" + ours + "\r\n");
  // With no handler left the whole line goes, but the group heading stays.
  EXPECT_EQ(mimeapps_without("[Default Applications]\nx-scheme-handler/wendloop=" + ours + ";\n", "x-scheme-handler/wendloop", ours),
            "[Default Applications]\n");
}

}  // namespace
}  // namespace wl::link
