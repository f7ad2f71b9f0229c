#pragma once

// The pipeline a command asks for (--pipeline, else KALO_PIPELINE, else one exchange at a time),
// and what the tool says of it: with --verbose the depth in use, and once a process why an
// option cannot take effect (a device served by another process, whose server pipelines as it
// was started) or takes effect only in part (bytes for chips held to what the bridge is known
// to take whole).

#include <string>

#include "app/Tool.h"
#include "kalo/Bridge.h"

namespace kalo::tool {

/// The options of --pipeline or KALO_PIPELINE; UsageError naming the one that is not "auto" or
/// a number of command bytes 1 to 256.
kalo::Bridge::Options pipelineOptions(const GlobalOptions& options);

/// True when --pipeline or KALO_PIPELINE asked for one.
bool pipelineAsked(const GlobalOptions& options);

/// After `bridge` opened with `asked`: with --verbose its depth, as "who: device: pipeline depth
/// ..." on stderr; and once a process, whether or not verbose, what of an asked depth cannot
/// take effect, and why. A KALO_PIPELINE of the environment is spoken of with --verbose only.
void sayPipeline(const std::string& who, const kalo::Bridge& bridge,
                 const kalo::Bridge::Options& asked, const GlobalOptions& options);

/// For a bus served by a server elsewhere (on `socket`), whose pipeline is its own: a pipeline
/// asked for is still checked (UsageError), and said to have no effect there, as above.
void sayPipelineIsTheServers(const std::string& who, const std::string& socket,
                             const GlobalOptions& options);

}  // namespace kalo::tool
