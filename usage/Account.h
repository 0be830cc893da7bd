#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace meterling {

/// Where the store keeps what an account's fetches bring: its newest outcome, its readings and
/// its alert claims.
enum class Keeping {
    /// Under the account's name (the default account's is empty).
    byName,
    /// Under the default account's empty name: the account of the tool's own folder (~/.claude),
    /// which so keeps what was stored before the folder was given a name, and after it loses it.
    asDefault,
    /// Nowhere: a folder Meterling does not follow, whose figures only the run that asked shows.
    nowhere,
};

/// One Claude account: a short name of the user's and the Claude Code configuration folder
/// that holds its login. The default account has an empty name and folder: the tool's own
/// folder (~/.claude), with no name shown.
struct Account {
    QString name;
    /// The folder handed to the tool as CLAUDE_CONFIG_DIR; empty for the tool's own.
    QString configDir;
    /// Where its outcomes, readings and alert claims are kept.
    Keeping keeping = Keeping::byName;

    /// Whether this is the default account.
    bool isDefault() const { return name.isEmpty() && configDir.isEmpty(); }
    /// The name the store keeps this account's outcome, readings and alert claims under (empty:
    /// the default account's); none for an account kept nowhere.
    std::optional<QString> storedName() const;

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

/// The form by which folders are compared: two folders are one when their forms are equal (on
/// the system, the canonical path).
using CanonicalFolder = std::function<QString(const QString& dir)>;

/// What the "accounts" setting holds.
struct AccountsSetting {
    /// The accounts to follow, in order; the default account alone when none is left.
    std::vector<Account> accounts;
    /// What was wrong with the setting, one sentence each, in order: the whole of it, or an
    /// entry left out and why.
    QStringList problems;
};

/// The accounts of the "accounts" setting: a JSON array of {"name", "dir"} objects, e.g.
/// [{"name":"work","dir":"~/.claude-work"}], folders as expandedFolder() reads them against
/// `home`. What can be kept is: an entry without a valid name or an absolute folder, one whose
/// name is taken or whose folder (compared by `canonical`) an earlier one has, is left out, and
/// a text that is not a JSON array leaves none; each is a problem. The account whose folder is
/// `defaultDir`, the tool's own, is kept as the default account (Keeping::asDefault). No text,
/// or no account left: the default account alone.
AccountsSetting parseAccounts(const std::optional<QString>& text, const QString& home,
                              const QString& defaultDir, const CanonicalFolder& canonical);

/// The "accounts" setting's text for `accounts` (the default account, if among them, left out;
/// folders as abbreviatedFolder() writes them).
QString accountsText(const std::vector<Account>& accounts, const QString& home);

/// `accounts` with the configuration folder `folder` (as expandedFolder() reads it, against
/// `home`) added as an account named after it. The default account, if among them, keeps its
/// place under a name of its own for `defaultDir`, the folder it stands for. Unchanged when
/// `folder` is followed already (compared by `canonical`) or is empty.
std::vector<Account> withAccountAdded(const std::vector<Account>& accounts, const QString& folder,
                                      const QString& defaultDir, const QString& home,
                                      const CanonicalFolder& canonical);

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
