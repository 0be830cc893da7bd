#include "usage/Account.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace meterling {

bool isAccountName(const QString& name) {
    static const QRegularExpression form(QStringLiteral("^[\\p{L}\\p{N}._-]{1,16}$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    static_assert(maxAccountNameLength == 16);
    return form.match(name).hasMatch();
}

QString expandedFolder(const QString& dir, const QString& home) {
    QString path = dir == u"~" || dir.startsWith(u"~/") ? home + dir.mid(1) : dir;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString abbreviatedFolder(const QString& dir, const QString& home) {
    if (!home.isEmpty() && home != u"/" && dir.startsWith(home + u'/'))
        return u'~' + dir.mid(home.size());
    return dir;
}

std::vector<Account> parseAccounts(const std::optional<QString>& text, const QString& home) {
    std::vector<Account> accounts;
    if (text) {
        const QJsonArray entries = QJsonDocument::fromJson(text->toUtf8()).array();
        for (const QJsonValue entry : entries) {
            const QString name = entry.toObject().value(QLatin1String("name")).toString();
            const QString dir =
                expandedFolder(entry.toObject().value(QLatin1String("dir")).toString(), home);
            if (!isAccountName(name) || !dir.startsWith(u'/') || accountNamed(accounts, name))
                continue;
            accounts.push_back(Account{name, dir});
        }
    }
    if (accounts.empty())
        accounts.push_back(Account{});
    return accounts;
}

QString accountsText(const std::vector<Account>& accounts, const QString& home) {
    QJsonArray entries;
    for (const Account& account : accounts) {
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
    if (name.startsWith(u".claude-") && name.size() > 8)
        name = name.mid(8);
    else if (name.startsWith(u'.'))
        name = name.mid(1);
    static const QRegularExpression other(QStringLiteral("[^\\p{L}\\p{N}._-]"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    name.replace(other, QStringLiteral("-"));
    name = name.left(maxAccountNameLength);
    if (!isAccountName(name))
        name = QStringLiteral("account");
    QString unique = name;
    for (int n = 2; accountNamed(taken, unique); ++n) {
        const QString suffix = QString::number(n);
        unique = name.left(maxAccountNameLength - suffix.size()) + suffix;
    }
    return unique;
}

std::vector<Account> withAccountAdded(const std::vector<Account>& accounts, const QString& folder,
                                      const QString& defaultDir, const QString& home) {
    const QString dir = expandedFolder(folder, home);
    std::vector<Account> added;
    for (const Account& account : accounts) {
        if (account.isDefault()) {
            const QString stands = expandedFolder(defaultDir, home);
            added.push_back(Account{suggestedAccountName(stands, added), stands});
        } else {
            added.push_back(account);
        }
    }
    if (dir.isEmpty() || std::any_of(added.begin(), added.end(), [&](const Account& account) {
            return account.configDir == dir;
        }))
        return accounts;
    added.push_back(Account{suggestedAccountName(dir, added), dir});
    return added;
}

std::vector<Account> withAccountRemoved(const std::vector<Account>& accounts, const QString& name) {
    std::vector<Account> left;
    for (const Account& account : accounts) {
        if (account.name != name && !account.isDefault())
            left.push_back(account);
    }
    return left;
}

std::optional<Account> accountNamed(const std::vector<Account>& accounts, const QString& name) {
    for (const Account& account : accounts) {
        if (account.name == name)
            return account;
    }
    return std::nullopt;
}

} // namespace meterling
