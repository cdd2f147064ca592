// The zip helpers of app.update: a package of the resource folder unzipped into the
// documents folder, and the entry list written beside it.

#include "srv_support.h"

using eng::Value;

namespace {

class UpdateZips : public srvtest::SrvFixture {
protected:
    std::string res;
    std::string before;
    void SetUp() override {
        SrvFixture::SetUp();
        // Lies inside the documents folder, so the base TearDown removes it too.
        res = docs + "/res";
        std::filesystem::create_directories(res);
        before = eng::fs::resourceDir();
        eng::fs::setResourceDir(res);
    }
    void TearDown() override {
        // The resource folder is a global setting, so it is put back before the folder it points
        // to is deleted.
        eng::fs::setResourceDir(before);
        SrvFixture::TearDown();
    }
};

TEST_F(UpdateZips, UnzipFromTheResourceFolderAnnouncesItselfOnlyOnSuccess) {
    eng::fs::writeFileAtomic(res + "/pack.zip", srvtest::makeZip(docs, {{"tpl/tpl_a.json", "{}"}}));
    eng::fs::writeFileAtomic(res + "/bad.zip", "not a zip");
    listen({"AWS_APPS"});
    std::vector<bool> outcomes;
    kex::update().unzipR("pack.zip", [&](bool ok) { outcomes.push_back(ok); });
    kex::update().unzipR("bad.zip", [&](bool ok) { outcomes.push_back(ok); });
    // Leads out of the resource folder and has to fail through the callback like the damaged zip.
    kex::update().unzipR("../pack.zip", [&](bool ok) { outcomes.push_back(ok); });
    ASSERT_TRUE(pump([&] { return outcomes.size() == 3; }));
    // Counts the successes instead of comparing a sequence, so the test does not depend on which
    // unzip ends first.
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), true), 1);
    EXPECT_TRUE(eng::fs::isFile(docs + "/tpl/tpl_a.json"));
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "AWS_APPS"), 1);
}

TEST_F(UpdateZips, ZipListNamesEveryFileByItsPath) {
    {
        eng::zip::Writer w(res + "/content.zip");
        // Of the four entries written, this folder and the empty text file must not reach the
        // list.
        w.addFolder("images/");
        w.addFile("images/flags/br.png", "png");
        w.addFile("images/empty.txt", "");
        w.addFile("data/en/menu.json", "{}");
        ASSERT_TRUE(w.close());
    }
    ASSERT_TRUE(kex::update().zipList("content.zip"));
    // The list takes the zip's name with a json ending and lands in the documents folder, not
    // beside the zip.
    Value list = eng::json::parseOrNil(eng::fs::readFile(docs + "/content.json").value_or(""));
    ASSERT_EQ(list.length(), 2) << "folders and empty files are left out";
    // The key is the path with slashes turned into underscores and its last four characters cut:
    // "images/flags/br.png" gives "images_flags_br".
    EXPECT_EQ(list[1]["images_flags_br"].asString(), "images/flags/br.png");
    // Four characters go whatever the ending, so ".json" leaves its dot.
    EXPECT_EQ(list[2]["data_en_menu."].asString(), "data/en/menu.json");
    EXPECT_FALSE(kex::update().zipList("missing.zip"));
}

}  // namespace
