// Character references of the XML property-list reader.
#include "platform/plist_xml.h"

#include <gtest/gtest.h>

namespace {

std::string plist_of(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

TEST(PlistXml, CharacterReferencesBecomeUtf8) {
  auto v = plist_xml::parse(plist_of("<string>a&#xE9;&#233;&#x1F600;&lt;&amp;</string>"));
  ASSERT_TRUE(v);
  // &#xE9; and &#233; are the same code point in hex and decimal, so C3 A9 appears twice.
  EXPECT_EQ(*v, "a\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80<&");
  // A surrogate, a number past 10FFFF, references without digits and a name XML does not
  // predefine.
  for (const char* bad : {"&#xD800;", "&#x110000;", "&#;", "&#x;", "&nbsp;"})
    EXPECT_FALSE(plist_xml::parse(plist_of(std::string("<string>") + bad + "</string>"))) << bad;
}

}  // namespace
