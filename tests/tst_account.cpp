// The accounts setting and the edits of the status menu, as pure functions of usage/Account.

#include "usage/Account.h"

#include <QtTest>

using namespace meterling;

namespace {

// Fixed paths handed to the functions under test, so the results don't depend on who runs the
// test.
const QString home = QStringLiteral("/home/ann");
const QString ownFolder = QStringLiteral("/home/ann/.claude");

// Folders as the system compares them: "." and trailing slashes go, and one symbolic link.
QString canonical(const QString& dir) {
    // Cleaning comes first, so the link is also recognized with a trailing slash or "/." after it.
    // No disk is read: the one symbolic link exists only in this comparison.
    const QString clean = QDir::cleanPath(dir);
    return clean == u"/home/ann/link-to-work" ? QStringLiteral("/home/ann/.claude-work") : clean;
}

// A null string stands for a setting that was never written and is passed as no value. An empty
// string that isn't null would be passed on as text.
AccountsSetting parsed(const QString& text) {
    return parseAccounts(text.isNull() ? std::nullopt : std::optional<QString>(text), home,
                         ownFolder, canonical);
}

} // namespace

// Qt Test runs the private slots in order, and a slot with a matching _data slot once per row.
class TestAccount : public QObject {
    Q_OBJECT
private slots:
    void folders_data();
    void folders();
    void parse_data();
    void parse();
    void add_data();
    void add();
    void remove();
};

void TestAccount::folders_data() {
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("expanded");
    QTest::addColumn<QString>("shown"); // abbreviatedFolder of the expanded one
    // The abbreviation does not undo the expansion here: the home folder itself stays written in
    // full, and "~/" is used only for folders below it.
    QTest::newRow("home") << "~" << home << home;
    QTest::newRow("under home") << "~/.claude-work"
                                << "/home/ann/.claude-work"
                                << "~/.claude-work";
    QTest::newRow("trailing slashes") << "~/.claude-work//"
                                      << "/home/ann/.claude-work"
                                      << "~/.claude-work";
    QTest::newRow("absolute") << "/srv/claude/"
                              << "/srv/claude"
                              << "/srv/claude";
    // "/home/anna" starts with the characters of "/home/ann", so a plain prefix comparison would
    // shorten it wrongly. The match has to end at a slash.
    QTest::newRow("a home-like prefix is not home") << "/home/anna/.claude"
                                                    << "/home/anna/.claude"
                                                    << "/home/anna/.claude";
    // Removing trailing slashes must stop before the path becomes empty.
    QTest::newRow("root stays") << "/"
                                << "/"
                                << "/";
    QTest::newRow("another user's home is not expanded") << "~bob/.claude"
                                                         << "~bob/.claude"
                                                         << "~bob/.claude";
    // Expansion does not make a relative folder absolute; rejecting it is left to the parsing of
    // the setting.
    QTest::newRow("relative stays relative") << ".claude/"
                                             << ".claude"
                                             << ".claude";
}

void TestAccount::folders() {
    QFETCH(QString, written);
    QFETCH(QString, expanded);
    QFETCH(QString, shown);
    QCOMPARE(expandedFolder(written, home), expanded);
    QCOMPARE(abbreviatedFolder(expanded, home), shown);
}

void TestAccount::parse_data() {
    QTest::addColumn<QString>("text");
    // "name=dir", "*" after the account kept as the default one; "=" for the default account.
    QTest::addColumn<QStringList>("accounts");
    QTest::addColumn<QStringList>("problems");
    const QString setting = QStringLiteral("Setting accounts: ");
    // An unset setting gives one account with an empty name and an empty folder, which the test
    // writes as a bare "=".
    QTest::newRow("none") << QString() << QStringList{"="} << QStringList{};
    QTest::newRow("an empty list") << "[]" << QStringList{"="} << QStringList{};
    QTest::newRow("two") << R"([{"name":"work","dir":"~/.claude-work"},{"name":"p","dir":"/p/"}])"
                         << QStringList{"work=/home/ann/.claude-work", "p=/p"} << QStringList{};
    // The folder keeps its "/." in the result, as only trailing slashes are removed from what is
    // stored. The comparison uses the canonical form, /home/ann/.claude, which equals the tool's
    // own folder and so sets the asDefault mark.
    QTest::newRow("the tool's own folder keeps the default account's readings")
        << R"([{"name":"claude","dir":"~/.claude/."},{"name":"p","dir":"/p"}])"
        << QStringList{"claude=/home/ann/.claude/.*", "p=/p"} << QStringList{};
    // The closing bracket is missing. The text is 39 characters long, so the reported character 40
    // is the place just after its end.
    QTest::newRow("not JSON") << R"([{"name":"work","dir":"~/.claude-work"})" << QStringList{"="}
                              << QStringList{setting + "not JSON (unterminated array at character "
                                                       "40)"};
    QTest::newRow("not a list") << R"({"name":"p","dir":"/p"})" << QStringList{"="}
                                << QStringList{setting + "not a list"};
    // Entries are numbered from 1 as they stand in the list, left-out ones included, so the user
    // can find them. Of the seven only the second is kept. The sixth loses to it because the first
    // use of a name wins, and the fourth is reported without a name in brackets since its name is
    // the problem.
    QTest::newRow("what can be kept is kept")
        << R"([{"name":"work","dir":".claude-work"},{"name":"p","dir":"/p"},)"
           R"({"name":"q","dir":"~bob/.claude"},{"name":"my work","dir":"/w"},"x",)"
           R"({"name":"p","dir":"/q"},{"name":"r"}])"
        << QStringList{"p=/p"}
        << QStringList{
               setting + "entry 1 (work) left out: '.claude-work' is not an absolute folder",
               setting + "entry 3 (q) left out: '~bob/.claude' is not an absolute folder (only "
                         "\"~/\" stands for the home folder)",
               setting + "entry 4 left out: 'my work' is not a name (1 to 16 letters, digits, "
                         "'-', '_' or '.')",
               setting + "entry 5 left out: not an object with a \"name\" and a \"dir\" text",
               setting + "entry 6 (p) left out: the name is taken",
               setting + "entry 7 left out: not an object with a \"name\" and a \"dir\" text"};
    // The first four entries reach one folder by a plain path, a trailing slash, a "/." and a
    // link. The first of them is kept and the messages name it. The fifth only shares the
    // beginning of its path and stays an account of its own.
    QTest::newRow("one account per folder, however it is written")
        << R"([{"name":"work","dir":"~/.claude-work"},{"name":"w2","dir":"~/.claude-work/"},)"
           R"({"name":"w3","dir":"/home/ann/.claude-work/."},{"name":"w4","dir":"~/link-to-work"},)"
           R"({"name":"home","dir":"~/.claude-home"}])"
        << QStringList{"work=/home/ann/.claude-work", "home=/home/ann/.claude-home"}
        << QStringList{setting + "entry 2 (w2) left out: work has the same folder",
                       setting + "entry 3 (w3) left out: work has the same folder",
                       setting + "entry 4 (w4) left out: work has the same folder"};
}

void TestAccount::parse() {
    QFETCH(QString, text);
    QFETCH(QStringList, accounts);
    QFETCH(QStringList, problems);
    const AccountsSetting setting = parsed(text);
    // The accounts are flattened to text so that a failed comparison prints something readable,
    // and so that their order is checked too.
    QStringList kept;
    for (const Account& account : setting.accounts)
        kept << account.name + u'=' + account.configDir +
                    (account.keeping == Keeping::asDefault ? QStringLiteral("*") : QString());
    QCOMPARE(kept, accounts);
    QCOMPARE(setting.problems, problems);
}

void TestAccount::add_data() {
    QTest::addColumn<QString>("before"); // the setting's text; empty: the default account alone
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("after"); // the setting's text after adding
    // The lone default account has no name and no folder. Once a second one joins, it is written
    // out with the tool's own folder and the name "claude". The new name comes from the folder:
    // ".claude-work" gives "work". The keys are in alphabetical order, as QJsonObject keeps them.
    QTest::newRow("the default account gets a name beside the new one")
        << ""
        << "/home/ann/.claude-work/"
        << R"([{"dir":"~/.claude","name":"claude"},{"dir":"~/.claude-work","name":"work"}])";
    // The folder's name ".claude" would give "claude" again, which is taken, so the new account
    // gets a number: "claude2".
    QTest::newRow("a second named one")
        << R"([{"dir":"~/.claude","name":"claude"}])"
        << "/srv/x/.claude"
        << R"([{"dir":"~/.claude","name":"claude"},{"dir":"/srv/x/.claude","name":"claude2"}])";
    QTest::newRow("a folder followed already changes nothing")
        << R"([{"dir":"~/.claude-work","name":"work"}])"
        << "~/.claude-work/"
        << R"([{"dir":"~/.claude-work","name":"work"}])";
    // The default account follows the tool's own folder without naming it, so adding that folder
    // is no change. An unnamed default account is written as an empty list, which parses back to
    // the same account.
    QTest::newRow("the default account's own folder changes nothing") << ""
                                                                      << "~/.claude"
                                                                      << "[]";
    // The two paths differ as text and meet only in their canonical form, so comparing the
    // expanded folders would add the login twice.
    QTest::newRow("a folder followed under another name changes nothing")
        << R"([{"dir":"~/.claude-work","name":"work"}])"
        << "/home/ann/link-to-work"
        << R"([{"dir":"~/.claude-work","name":"work"}])";
}

void TestAccount::add() {
    QFETCH(QString, before);
    QFETCH(QString, folder);
    QFETCH(QString, after);
    // An empty column becomes a null string, which means an unset setting; passed as empty text it
    // would be parsed as JSON.
    const std::vector<Account> accounts = parsed(before.isEmpty() ? QString() : before).accounts;
    const std::vector<Account> added =
        withAccountAdded(accounts, folder, ownFolder, home, canonical);
    QCOMPARE(accountsText(added, home), after);
}

void TestAccount::remove() {
    const std::vector<Account> accounts{Account{}, Account{"work", "/w"}, Account{"home", "/h"}};
    // The first account is the unnamed default one. Removing "work" leaves "home" alone, so the
    // unnamed account does not stay in the list beside a named one.
    QCOMPARE(withAccountRemoved(accounts, "work"), (std::vector<Account>{Account{"home", "/h"}}));
    // No account has this name, yet two of the three remain: both named ones are kept and the
    // unnamed one is dropped here as well.
    QCOMPARE(withAccountRemoved(accounts, "none").size(), std::size_t(2));
}

// The functions under test need no windows, so the test runs without a display.
QTEST_GUILESS_MAIN(TestAccount)
#include "tst_account.moc"
