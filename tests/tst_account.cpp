// The accounts setting and the edits of the status menu, as pure functions of usage/Account.

#include "usage/Account.h"

#include <QtTest>

using namespace meterling;

namespace {

const QString home = QStringLiteral("/home/ann");

} // namespace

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
    QTest::newRow("a home-like prefix is not home") << "/home/anna/.claude"
                                                    << "/home/anna/.claude"
                                                    << "/home/anna/.claude";
    QTest::newRow("root stays") << "/"
                                << "/"
                                << "/";
    QTest::newRow("another user's home is not expanded") << "~bob/.claude"
                                                         << "~bob/.claude"
                                                         << "~bob/.claude";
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
    QTest::addColumn<QStringList>("accounts"); // "name=dir"; "=" for the default account
    QTest::newRow("none") << QString() << QStringList{"="};
    QTest::newRow("two") << R"([{"name":"work","dir":"~/.claude-work"},{"name":"p","dir":"/p/"}])"
                         << QStringList{"work=/home/ann/.claude-work", "p=/p"};
    QTest::newRow("a relative folder is left out")
        << R"([{"name":"work","dir":".claude-work"},{"name":"p","dir":"/p"}])"
        << QStringList{"p=/p"};
    QTest::newRow("a repeated name is left out")
        << R"([{"name":"p","dir":"/p"},{"name":"p","dir":"/q"}])" << QStringList{"p=/p"};
    QTest::newRow("not a list") << R"({"name":"p","dir":"/p"})" << QStringList{"="};
}

void TestAccount::parse() {
    QFETCH(QString, text);
    QFETCH(QStringList, accounts);
    QStringList parsed;
    for (const Account& account :
         parseAccounts(text.isNull() ? std::nullopt : std::optional<QString>(text), home))
        parsed << account.name + u'=' + account.configDir;
    QCOMPARE(parsed, accounts);
}

void TestAccount::add_data() {
    QTest::addColumn<QString>("before"); // the setting's text; empty: the default account alone
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("after"); // the setting's text after adding
    QTest::newRow("the default account gets a name beside the new one")
        << ""
        << "/home/ann/.claude-work/"
        << R"([{"dir":"~/.claude","name":"claude"},{"dir":"~/.claude-work","name":"work"}])";
    QTest::newRow("a second named one")
        << R"([{"dir":"~/.claude","name":"claude"}])"
        << "/srv/x/.claude"
        << R"([{"dir":"~/.claude","name":"claude"},{"dir":"/srv/x/.claude","name":"claude2"}])";
    QTest::newRow("a folder followed already changes nothing")
        << R"([{"dir":"~/.claude-work","name":"work"}])"
        << "~/.claude-work/"
        << R"([{"dir":"~/.claude-work","name":"work"}])";
    QTest::newRow("the default account's own folder changes nothing") << ""
                                                                      << "~/.claude"
                                                                      << "[]";
}

void TestAccount::add() {
    QFETCH(QString, before);
    QFETCH(QString, folder);
    QFETCH(QString, after);
    const std::vector<Account> accounts =
        parseAccounts(before.isEmpty() ? std::nullopt : std::optional<QString>(before), home);
    const std::vector<Account> added =
        withAccountAdded(accounts, folder, home + QStringLiteral("/.claude"), home);
    QCOMPARE(accountsText(added, home), after);
}

void TestAccount::remove() {
    const std::vector<Account> accounts{Account{}, Account{"work", "/w"}, Account{"home", "/h"}};
    QCOMPARE(withAccountRemoved(accounts, "work"), (std::vector<Account>{Account{"home", "/h"}}));
    QCOMPARE(withAccountRemoved(accounts, "none").size(), std::size_t(2));
}

QTEST_GUILESS_MAIN(TestAccount)
#include "tst_account.moc"
