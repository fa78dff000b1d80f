// Where the program keeps its settings and its copies: the XDG folders
// unless a marker file asks for portable use, and a private temp folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

#include "app_dirs.h"
#include "dialogs.h"
#include "gui_harness.h"

namespace {

constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<QString>& value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) saved_ = qEnvironmentVariable(name);
        if (value)
            qputenv(name, value->toLocal8Bit());
        else
            qunsetenv(name);
    }
    ~ScopedEnv() {
        if (saved_)
            qputenv(name_, saved_->toLocal8Bit());
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<QString> saved_;
};

QFileDevice::Permissions othersAndGroup(const QString& path) {
    return QFileInfo(path).permissions() &
           ~(kOwnerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

class AppDirsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }
    QString path(const QString& name) const { return QDir(root_.path()).filePath(name); }
    QString makeDir(const QString& name) const {
        QDir().mkpath(path(name));
        return path(name);
    }
    static void touch(const QString& file) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QTemporaryDir root_;
};

// An installed program in a folder the user may write (~/.local/bin) keeps
// nothing there unless asked.
TEST_F(AppDirsTest, WritableProgramFolderWithoutMarkerUsesTheXdgFolders) {
    const QString bin = makeDir("bin");
    ScopedEnv config("XDG_CONFIG_HOME", path("config"));
    ScopedEnv cache("XDG_CACHE_HOME", path("cache"));
    const AppDirs dirs = ResolveAppDirs(bin);
    EXPECT_EQ(dirs.settingsDir, path("config/tovren"));
    EXPECT_EQ(dirs.tempDir, path("cache/tovren/temp"));
    EXPECT_TRUE(QFileInfo(dirs.settingsDir).isDir());
    EXPECT_EQ(QDir(bin).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{});
    for (const QString& privateDir : {path("cache/tovren"), dirs.tempDir})
        EXPECT_EQ(othersAndGroup(privateDir), QFileDevice::Permissions{})
            << privateDir.toStdString();
}

TEST_F(AppDirsTest, MarkerFileBesideTheProgramAsksForPortableUse) {
    const QString bin = makeDir("bin");
    touch(QDir(bin).filePath(kPortableMarker));
    ScopedEnv config("XDG_CONFIG_HOME", path("config"));
    const AppDirs dirs = ResolveAppDirs(bin);
    EXPECT_EQ(dirs.settingsDir, bin);
    EXPECT_EQ(dirs.tempDir, QDir(bin).filePath("temp"));
    EXPECT_EQ(othersAndGroup(dirs.tempDir), QFileDevice::Permissions{});
    EXPECT_FALSE(QFileInfo::exists(path("config/tovren")));
}

// A marker beside a program whose temp/ cannot be made (a file holds the
// name) falls back to the user's folders and says so, rather than losing the
// settings without a word.
TEST_F(AppDirsTest, AMarkerThatCannotBeHonouredFallsBackWithANotice) {
    const QString bin = makeDir("bin");
    touch(QDir(bin).filePath(kPortableMarker));
    touch(QDir(bin).filePath("temp"));
    ScopedEnv config("XDG_CONFIG_HOME", path("config"));
    ScopedEnv cache("XDG_CACHE_HOME", path("cache"));
    const AppDirs dirs = ResolveAppDirs(bin);
    EXPECT_EQ(dirs.settingsDir, path("config/tovren"));
    EXPECT_EQ(dirs.tempDir, path("cache/tovren/temp"));
    EXPECT_TRUE(dirs.notice.contains(kPortableMarker)) << dirs.notice.toStdString();
    EXPECT_TRUE(ResolveAppDirs(makeDir("other")).notice.isEmpty());
}

// A folder of the marker's name is no marker; relative XDG variables are
// ignored, as the base folder rules say, instead of following the working
// folder; a temp folder left readable by an earlier version is closed.
TEST_F(AppDirsTest, OddInputsFallBackToPrivateUserFolders) {
    const QString bin = makeDir("bin");
    makeDir(QStringLiteral("bin/") + kPortableMarker);
    ScopedEnv home("HOME", path("home"));
    ScopedEnv config("XDG_CONFIG_HOME", QStringLiteral("relative/config"));
    ScopedEnv cache("XDG_CACHE_HOME", QString());
    const QString oldTemp = makeDir("home/.cache/tovren/temp");
    QFile::setPermissions(oldTemp, kOwnerOnly | QFileDevice::ReadOther | QFileDevice::ExeOther |
                                       QFileDevice::ReadGroup | QFileDevice::ExeGroup);

    const AppDirs dirs = ResolveAppDirs(bin);
    EXPECT_EQ(dirs.settingsDir, path("home/.config/tovren"));
    EXPECT_EQ(dirs.tempDir, oldTemp);
    EXPECT_EQ(othersAndGroup(oldTemp), QFileDevice::Permissions{});
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("relative")));
}

// The first folder chooser of a run opens in the XDG download folder (as
// user-dirs.dirs names it) when it exists, else in the home folder; later
// ones open where the last download went.
class FirstFolderChooser : public guitest::WindowStory {
  protected:
    void SetUp() override {
        WindowStory::SetUp();
        ASSERT_TRUE(root_.isValid());
        home_ = QDir(root_.path()).filePath("home");
        QDir().mkpath(home_ + "/.config");
        QFile dirs(home_ + "/.config/user-dirs.dirs");
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
        dialogs::hooks().folder = [this](const QString&, const QString& start) {
            starts.push_back(start);
            return folderAnswer;
        };
    }

    QTemporaryDir root_;
    QString home_;
    std::vector<QString> starts;
};

TEST_F(FirstFolderChooser, OpensInDownloadsThenWhereTheLastDownloadWent) {
    ScopedEnv home("HOME", home_);
    ScopedEnv config("XDG_CONFIG_HOME", home_ + "/.config");
    openWindow();
    form->Download1Click();  // no Downloads folder yet
    QDir().mkpath(home_ + "/Fetched");
    form->Download1Click();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], home_);
    EXPECT_EQ(starts[1], home_ + "/Fetched");

    form->DownloadDir = home_ + "/elsewhere";
    form->Download1Click();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[2], home_ + "/elsewhere");
}

}  // namespace
