#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace meterling {

/// One Claude account: a short name of the user's and the Claude Code configuration folder
/// that holds its login. The default account has an empty name and folder: the tool's own
/// default (~/.claude, or its CLAUDE_CONFIG_DIR), with no name shown.
struct Account {
    QString name;
    /// The folder handed to the tool as CLAUDE_CONFIG_DIR; empty for the tool's default.
    QString configDir;

    /// Whether this is the default account.
    bool isDefault() const { return name.isEmpty(); }

    friend bool operator==(const Account&, const Account&) = default;
};

/// The longest account name: names stand in the bar text.
inline constexpr qsizetype maxAccountNameLength = 16;

/// Whether `name` can name an account: 1 to maxAccountNameLength letters, digits, '-', '_' or
/// '.', so that it reads as one word in the bar text and on the command line.
bool isAccountName(const QString& name);

/// A folder as the user may write it, as a path: a leading "~" or "~/" stands for `home`, and
/// trailing slashes go ("/" stays). Anything else, a relative folder or "~user" too, is kept as
/// it is.
QString expandedFolder(const QString& dir, const QString& home);

/// A folder as it is shown and stored: one under `home` written with "~/".
QString abbreviatedFolder(const QString& dir, const QString& home);

/// The accounts of the "accounts" setting: a JSON array of {"name", "dir"} objects, e.g.
/// [{"name":"work","dir":"~/.claude-work"}], folders as expandedFolder() reads them. Entries
/// without a valid name or an absolute folder, and repeated names, are left out. No text, or
/// none left: the default account alone.
std::vector<Account> parseAccounts(const std::optional<QString>& text, const QString& home);

/// The "accounts" setting's text for `accounts` (the default account, if among them, left out;
/// folders as abbreviatedFolder() writes them).
QString accountsText(const std::vector<Account>& accounts, const QString& home);

/// `accounts` with the configuration folder `folder` (as expandedFolder() reads it, against
/// `home`) added as an account named after it. The default account, if among them, keeps its
/// place under a name of its own for `defaultDir`, the folder it stands for. Unchanged when
/// `folder` is followed already or is empty.
std::vector<Account> withAccountAdded(const std::vector<Account>& accounts, const QString& folder,
                                      const QString& defaultDir, const QString& home);

/// `accounts` without the one named `name`, and without the default account, which does not
/// stand beside named ones.
std::vector<Account> withAccountRemoved(const std::vector<Account>& accounts, const QString& name);

/// A name for the account of the configuration folder `dir`: its folder name without the
/// leading ".claude-" or "." ("~/.claude-work" → "work", "~/.claude" → "claude"), made a valid
/// name and kept apart from `taken`.
QString suggestedAccountName(const QString& dir, const std::vector<Account>& taken);

/// The account named `name` among `accounts`, if any.
std::optional<Account> accountNamed(const std::vector<Account>& accounts, const QString& name);

} // namespace meterling
