#pragma once
// The rig's own address as the web server reads it: the tunnel supervisor
// behind a small interface, so the pages' view and the program's download
// can be tested without a child process.
//
//   links->Tunnel = phones::TunnelOf(std::shared_ptr<tunnel::Supervisor>(site, &site->Supervisor()));
//   links->TunnelDir = data_dir;

#include <memory>
#include <string>

namespace tovanel::tunnel {
class Supervisor;
}

namespace tovanel::phones {

// What the pages show of the tunnel, read in one go.
struct TunnelStatus {
  bool Up = false;
  std::string Hostname{};
  std::string Error{};
  bool Missing = false;  // its program can't be found on this computer
};

class Tunnel {
 public:
  virtual ~Tunnel() = default;
  virtual TunnelStatus Status() const = 0;
  // "https://" and the host name while up, else "".
  virtual std::string URL() const = 0;
  // Looks for the program again at once (a download finished); a
  // supervisor that can't does nothing.
  virtual void Recheck() {}
};

// The supervisor behind the interface, kept alive as long as the phone
// links hold it.
std::shared_ptr<Tunnel> TunnelOf(std::shared_ptr<tunnel::Supervisor> sup);

}  // namespace tovanel::phones
