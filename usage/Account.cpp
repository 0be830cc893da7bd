/*
 * Reads the "accounts" setting into a list of accounts, writes such a list back as text, and
 * derives changed lists when an account is added or removed. Folders are first expanded against
 * the home folder, then compared through the caller's canonical form, so two spellings of one
 * folder count as the same. The list functions return new vectors and leave their input alone. The
 * default account, with empty name and folder, is what parsing yields when nothing else is left,
 * and it is not written to the text.
 */
#include "usage/Account.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>

namespace meterling {

// Callers must tell an empty string from no value: the first is the default account's key, the
// second means there is no key to store under.
std::optional<QString> Account::storedName() const {
    switch (keeping) {
    case Keeping::byName:
        return name;
    case Keeping::asDefault:
        return QString();
    case Keeping::nowhere:
        break;
    }
    return std::nullopt;
}

bool isAccountName(const QString& name) {
    static const QRegularExpression form(QStringLiteral("^[\\p{L}\\p{N}._-]{1,16}$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    // The pattern spells the limit out as a number; this stops the build if the constant changes
    // without it.
    static_assert(maxAccountNameLength == 16);
    return form.match(name).hasMatch();
}

QString expandedFolder(const QString& dir, const QString& home) {
    // Dropping only the "~" keeps the slash: with home "/home/u", "~/.claude-work" becomes
    // "/home/u/.claude-work". "~user" matches neither test and stays as written.
    QString path = dir == u"~" || dir.startsWith(u"~/") ? home + dir.mid(1) : dir;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString abbreviatedFolder(const QString& dir, const QString& home) {
    // The added slash keeps "/home/u2" from passing as a folder under "/home/u". An empty home is
    // ruled out because every absolute path would then seem to lie under it. The home folder
    // itself is left in full.
    if (!home.isEmpty() && home != u"/" && dir.startsWith(home + u'/'))
        return u'~' + dir.mid(home.size());
    return dir;
}

namespace {

// The sentences of parseAccounts' problems.
QString settingProblem(const QString& what) {
    return QStringLiteral("Setting accounts: ") + what;
}

QString entryLeftOut(qsizetype index, const QString& name, const QString& why) {
    const QString entry =
        name.isEmpty() ? QStringLiteral("entry %1").arg(index + 1)
                       : QStringLiteral("entry %1 (%2)").arg(QString::number(index + 1), name);
    return settingProblem(entry + QStringLiteral(" left out: ") + why);
}

} // namespace

AccountsSetting parseAccounts(const std::optional<QString>& text, const QString& home,
                              const QString& defaultDir, const CanonicalFolder& canonical) {
    // An entry must pass the checks in order, and the first that fails gives its one problem and
    // skips it. Missing or blank text is no problem and leads straight to the default account.
    AccountsSetting setting;
    QStringList& problems = setting.problems;
    std::vector<Account>& accounts = setting.accounts;
    if (text && !text->trimmed().isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError) {
            problems << settingProblem(
                QStringLiteral("not JSON (%1 at character %2)")
                    .arg(error.errorString(), QString::number(error.offset + 1)));
        } else if (!document.isArray()) {
            problems << settingProblem(QStringLiteral("not a list"));
        } else {
            const QString ownForm = canonical(expandedFolder(defaultDir, home));
            // The canonical folder of each account kept, in order.
            QStringList forms;
            const QJsonArray entries = document.array();
            for (qsizetype i = 0; i < entries.size(); ++i) {
                // For an entry that is not an object this gives an empty one, whose values are
                // undefined, so the lookups can come before the type check.
                const QJsonObject entry = entries[i].toObject();
                const QJsonValue nameValue = entry.value(QLatin1String("name"));
                const QJsonValue dirValue = entry.value(QLatin1String("dir"));
                if (!entries[i].isObject() || !nameValue.isString() || !dirValue.isString()) {
                    problems << entryLeftOut(i, QString(),
                                             QStringLiteral("not an object with a \"name\" and "
                                                            "a \"dir\" text"));
                    continue;
                }
                const QString name = nameValue.toString();
                const QString written = dirValue.toString();
                if (!isAccountName(name)) {
                    // Both arguments go into one arg() call, so a "%2" inside the rejected name is
                    // not taken for a placeholder.
                    problems << entryLeftOut(i, QString(),
                                             QStringLiteral("'%1' is not a name (1 to %2 letters, "
                                                            "digits, '-', '_' or '.')")
                                                 .arg(name, QString::number(maxAccountNameLength)));
                    continue;
                }
                const QString dir = expandedFolder(written, home);
                if (!dir.startsWith(u'/')) {
                    problems << entryLeftOut(
                        i, name,
                        QStringLiteral("'%1' is not an absolute folder%2")
                            .arg(written, written.startsWith(u'~')
                                              ? QStringLiteral(" (only \"~/\" stands for the "
                                                               "home folder)")
                                              : QString()));
                    continue;
                }
                // Only kept accounts are searched, so an entry left out earlier does not reserve
                // its name. The comparison is exact, including case.
                if (accountNamed(accounts, name)) {
                    problems << entryLeftOut(i, name, QStringLiteral("the name is taken"));
                    continue;
                }
                const QString form = canonical(dir);
                // forms and accounts grow together, so a position in one is the same account's
                // position in the other. Adding to only one of them would make this message name
                // the wrong account.
                if (const qsizetype same = forms.indexOf(form); same >= 0) {
                    problems << entryLeftOut(
                        i, name, QStringLiteral("%1 has the same folder").arg(accounts[same].name));
                    continue;
                }
                forms << form;
                // An account for the tool's own folder keeps its given name for display, but
                // storedName() then returns the empty key.
                accounts.push_back(
                    Account{name, dir, form == ownForm ? Keeping::asDefault : Keeping::byName});
            }
        }
    }
    if (accounts.empty())
        accounts.push_back(Account{});
    return setting;
}

QString accountsText(const std::vector<Account>& accounts, const QString& home) {
    QJsonArray entries;
    for (const Account& account : accounts) {
        // The default account alone therefore gives "[]", which parseAccounts reads back as the
        // default account without a problem. Keeping is not written either; parsing works it out
        // from the folder.
        if (account.isDefault())
            continue;
        entries.append(
            QJsonObject{{QStringLiteral("name"), account.name},
                        {QStringLiteral("dir"), abbreviatedFolder(account.configDir, home)}});
    }
    return QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact));
}

QString suggestedAccountName(const QString& dir, const std::vector<Account>& taken) {
    QString name = dir.section(u'/', -1, -1, QString::SectionSkipEmpty);
    // The prefix is 8 characters long, so ".claude-work" gives "work". A bare ".claude-" would
    // leave nothing, so it takes the next branch and gives "claude-".
    if (name.startsWith(u".claude-") && name.size() > 8)
        name = name.mid(8);
    else if (name.startsWith(u'.'))
        name = name.mid(1);
    static const QRegularExpression other(QStringLiteral("[^\\p{L}\\p{N}._-]"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    name.replace(other, QStringLiteral("-"));
    name = name.left(maxAccountNameLength);
    // Catches a name that came out empty, as for the folder "/".
    if (!isAccountName(name))
        name = QStringLiteral("account");
    QString unique = name;
    for (int n = 2; accountNamed(taken, unique); ++n) {
        const QString suffix = QString::number(n);
        // Each try starts from the original name, giving "work2" and then "work3", not "work23".
        // The name is shortened to fit the number: 16 characters become 15 and "2".
        unique = name.left(maxAccountNameLength - suffix.size()) + suffix;
    }
    return unique;
}

std::vector<Account> withAccountAdded(const std::vector<Account>& accounts, const QString& folder,
                                      const QString& defaultDir, const QString& home,
                                      const CanonicalFolder& canonical) {
    const QString dir = expandedFolder(folder, home);
    std::vector<Account> added;
    for (const Account& account : accounts) {
        if (account.isDefault()) {
            // The default account has no folder of its own to write or compare, so it gets the
            // real one before the new folder is checked.
            const QString stands = expandedFolder(defaultDir, home);
            added.push_back(Account{suggestedAccountName(stands, added), stands});
        } else {
            added.push_back(account);
        }
    }
    const QString form = canonical(dir);
    // The search includes the folder just given to the default account, so adding the tool's own
    // folder returns the original list, with the default still unnamed.
    if (dir.isEmpty() || std::any_of(added.begin(), added.end(), [&](const Account& account) {
            return canonical(account.configDir) == form;
        }))
        return accounts;
    // Names already in the new list are avoided, including the one just made for the default
    // account: a second folder called ".claude" becomes "claude2".
    added.push_back(Account{suggestedAccountName(dir, added), dir});
    return added;
}

// Removing the last named account leaves an empty list, not the default account; that returns once
// the list's text is parsed again.
std::vector<Account> withAccountRemoved(const std::vector<Account>& accounts, const QString& name) {
    std::vector<Account> left;
    for (const Account& account : accounts) {
        if (account.name != name && !account.isDefault())
            left.push_back(account);
    }
    return left;
}

// Returns a copy, so it stays valid when the list changes. An empty name finds the default account
// if it is in the list.
std::optional<Account> accountNamed(const std::vector<Account>& accounts, const QString& name) {
    for (const Account& account : accounts) {
        if (account.name == name)
            return account;
    }
    return std::nullopt;
}

} // namespace meterling
