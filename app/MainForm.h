#pragma once
// The tray main form: owns the agent's lifetime once start-up has passed the instance guard.

#include <QObject>

#include <optional>

namespace pellion {

class TMainForm : public QObject {
  Q_OBJECT
public:
  explicit TMainForm(QObject* parent = nullptr);
  ~TMainForm() override;

  // The rest of the start-up. Returns an exit code when the process is to end now.
  std::optional<int> FormCreate();
};

} // namespace pellion
