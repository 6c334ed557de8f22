#pragma once
// Terminal screens as agents draw them, in plain text (escape sequences
// already removed), for the dialog parser's tests.
#include <string>
#include <string_view>

namespace nuvik::host::screens {

// A Claude Code command prompt at the bottom of the screen, under the
// agent's own transcript.
inline const std::string claudeBashPrompt = R"(⏺ I'll rebuild the project from scratch.

╭──────────────────────────────────────────────────────────────────╮
│ Bash command                                                     │
│                                                                  │
│   rm -rf build && cmake -S . -B build -G Ninja                   │
│   Rebuild from a clean build folder                              │
│                                                                  │
│ Do you want to proceed?                                          │
│ ❯ 1. Yes                                                         │
│   2. Yes, and don't ask again for rm commands in /work/nuvik     │
│   3. No, and tell Claude what to do differently (esc)            │
╰──────────────────────────────────────────────────────────────────╯
)";

// The block of claudeBashPrompt a user reads as evidence: the box, as drawn.
inline const std::string claudeBashBox = R"(╭──────────────────────────────────────────────────────────────────╮
│ Bash command                                                     │
│                                                                  │
│   rm -rf build && cmake -S . -B build -G Ninja                   │
│   Rebuild from a clean build folder                              │
│                                                                  │
│ Do you want to proceed?                                          │
│ ❯ 1. Yes                                                         │
│   2. Yes, and don't ask again for rm commands in /work/nuvik     │
│   3. No, and tell Claude what to do differently (esc)            │
╰──────────────────────────────────────────────────────────────────╯)";

// A Codex command prompt.
inline const std::string codexPrompt = R"(• I need to run the whole test suite before committing.

Would you like to run the following command?

  $ cargo test --workspace --locked

› 1. Yes, proceed (y)
  2. Yes, and don't ask again for this command (a)
  3. No, and tell Codex what to do differently (esc)

Press enter to confirm or esc to cancel
)";

inline const std::string codexBlock = R"(Would you like to run the following command?

  $ cargo test --workspace --locked

› 1. Yes, proceed (y)
  2. Yes, and don't ask again for this command (a)
  3. No, and tell Codex what to do differently (esc)

Press enter to confirm or esc to cancel)";

// A multiple-choice question with a header tab and descriptions.
inline const std::string databaseQuestion = R"(☐ Database

Which database should the service use?

❯ 1. PostgreSQL
     Relational, strong consistency
  2. SQLite
     Embedded, single file
  3. Type something.

Enter to select · ↑/↓ to navigate · Esc to cancel
)";

// The same kind of question in Japanese, with wide characters everywhere.
inline const std::string wideQuestion = R"(□ データベース

サービスはどのデータベースを使いますか？

› 1. ポストグレス
     リレーショナル・強い一貫性
  2. エスキューライト
     組み込み・単一ファイル
  3. Type something.
)";

// An agent's reply that lists numbered steps: no selection mark, no dialog.
inline const std::string replyWithNumberedList = R"(⏺ Here is the plan:
  1. Refactor the parser
  2. Add tests for the edge cases
  3. Ship it

╭──────────────────────────────────────────────────────────────────╮
│ >                                                                │
╰──────────────────────────────────────────────────────────────────╯
  ? for shortcuts
)";

// An agent that quotes a dialog in its reply and keeps talking below it.
inline const std::string replyQuotingADialog = R"(⏺ When the agent asks, it shows something like this:

  Do you want to proceed?
  ❯ 1. Yes
    2. No, and tell Claude what to do differently (esc)

  Pick the second choice if the command looks wrong.
  The first choice runs it at once.
  Either way the agent waits for you.
  You can also press Esc.
  That cancels the whole tool call.
  It then asks you what to do instead.
  Nothing runs until you answer.
  This is the safe default.
  More on this in the manual.
)";

// The quoted dialog at the bottom of a reply, with the composer under it: it
// still owns the screen, but nothing below the choices is a dialog footer.
inline const std::string replyEndingInQuotedDialog = R"(⏺ It will look like this:

  Do you want to proceed?
  ❯ 1. Yes
    2. No, and tell Claude what to do differently (esc)

╭──────────────────────────────────────────────────────────────────╮
│ >                                                                │
╰──────────────────────────────────────────────────────────────────╯
  ? for shortcuts
)";

// The agent still works: its status line shows under a list it printed.
inline const std::string workingUnderAList = R"(⏺ Do you want to proceed?
  ❯ 1. Yes
    2. No

✻ Pondering… (12s · ↑ 1.2k tokens · esc to interrupt)
)";

}  // namespace nuvik::host::screens
