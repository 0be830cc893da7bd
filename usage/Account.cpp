#include "usage/Account.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace meterling {

bool isAccountName(const QString& name) {
    static const QRegularExpression form(QStringLiteral("^[\\p{L}\\p{N}._-]{1,16}$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    static_assert(maxAccountNameLength == 16);
    return form.match(name).hasMatch();
}

std::vector<Account> parseAccounts(const std::optional<QString>& text, const QString& home) {
    std::vector<Account> accounts;
    if (text) {
        const QJsonArray entries = QJsonDocument::fromJson(text->toUtf8()).array();
        for (const QJsonValue entry : entries) {
            const QString name = entry.toObject().value(QLatin1String("name")).toString();
            QString dir = entry.toObject().value(QLatin1String("dir")).toString();
            if (dir == u"~" || dir.startsWith(u"~/"))
                dir = home + dir.mid(1);
            while (dir.size() > 1 && dir.endsWith(u'/'))
                dir.chop(1);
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
        QString dir = account.configDir;
        if (!home.isEmpty() && dir.startsWith(home + u'/'))
            dir = u'~' + dir.mid(home.size());
        entries.append(
            QJsonObject{{QStringLiteral("name"), account.name}, {QStringLiteral("dir"), dir}});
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

std::optional<Account> accountNamed(const std::vector<Account>& accounts, const QString& name) {
    for (const Account& account : accounts) {
        if (account.name == name)
            return account;
    }
    return std::nullopt;
}

} // namespace meterling
