#include "mix_nodes.h"

#include "aggregate_node.h"

#include <QStringList>

#include <algorithm>

namespace {

// The session manager moves a stream within a few milliseconds of its new
// target; one that takes longer is not waited for.
constexpr int kReleaseWaitMs = 1000;
constexpr int kReleaseCheckMs = 10;

} // namespace

MixNodes::MixNodes(std::function<bool(const QString&)> released, std::function<bool(const QString&)> othersPlay,
                   std::function<void(const QString&)> retired)
    : m_released(std::move(released))
    , m_othersPlay(std::move(othersPlay))
    , m_retired(std::move(retired))
{
    m_expiry.setSingleShot(true);
    QObject::connect(&m_expiry, &QTimer::timeout, [this] { expire(); });
}

MixNodes::~MixNodes() = default;

AggregateNode* MixNodes::use(PipeWireConnection& connection, const QString& uid, const QString& sink,
                             const QStringList& sinkChannels, bool listens)
{
    const auto current = std::find_if(m_nodes.begin(), m_nodes.end(), [&](const Entry& entry) {
        return entry.current && entry.sink == sink && entry.listens == listens;
    });
    if (current != m_nodes.end()) {
        AggregateNode& node = *current->node;
        if (node.isReady() && node.channels() == AggregateNode::outputChannels(sinkChannels)) {
            ++current->users;
            current->parked = false;
            return &node;
        }
        if (!node.isReady() && !node.hasFailed())
            return nullptr;
        // Its sink changed its channels, or it broke: it goes once unused.
        current->current = false;
        if (current->users == 0)
            unused(*current);
    }
    m_nodes.push_back(Entry{sink, listens, std::make_unique<AggregateNode>(connection, uid, sinkChannels)});
    Entry& made = m_nodes.back();
    if (!made.node->isReady()) {
        unused(made);
        return nullptr;
    }
    ++made.users;
    return made.node.get();
}

void MixNodes::release(AggregateNode* node)
{
    const auto found = std::find_if(m_nodes.begin(), m_nodes.end(), [&](const Entry& entry) { return entry.node.get() == node; });
    if (found != m_nodes.end() && --found->users == 0)
        unused(*found);
}

void MixNodes::unused(Entry& entry)
{
    entry.released = QDeadlineTimer(kReleaseWaitMs);
    entry.idle = QDeadlineTimer(kIdleMs);
    // Never put off once started: the mover gives the streams back on a
    // timer started after ours, and our links to them must go first.
    if (!m_expiry.isActive())
        m_expiry.start(0);
}

void MixNodes::forEach(const std::function<void(AggregateNode&)>& apply) const
{
    for (const Entry& entry : m_nodes)
        apply(*entry.node);
}

void MixNodes::parkUnused()
{
    for (Entry& entry : m_nodes) {
        if (entry.users == 0 && !entry.parked)
            entry.node->park();
        entry.parked = entry.parked || entry.users == 0;
    }
}

void MixNodes::graphChanged()
{
    const bool anyUnused = std::any_of(m_nodes.begin(), m_nodes.end(), [](const Entry& entry) { return entry.users == 0; });
    if (anyUnused && !m_expiry.isActive())
        m_expiry.start(0);
}

void MixNodes::leaveStreams(const QSet<uint64_t>& streams)
{
    std::erase_if(m_nodes, [&](Entry& entry) {
        if (entry.users > 0 || !entry.node->readsAny(streams)) {
            entry.node->unlinkStreams(streams);
            return false;
        }
        if (!m_othersPlay(entry.sink))
            return true;
        entry.node->park();
        entry.parked = true;
        return false;
    });
}

void MixNodes::clear()
{
    m_expiry.stop();
    m_nodes.clear();
}

void MixNodes::expire()
{
    QStringList retired;
    int nextCheckMs = -1;
    const auto checkIn = [&](int ms) { nextCheckMs = nextCheckMs < 0 ? ms : std::min(nextCheckMs, ms); };
    std::erase_if(m_nodes, [&](Entry& entry) {
        if (entry.users > 0)
            return false;
        // The first time round the streams it read are still held: the
        // mover gives them back on a timer started after ours. Our links to
        // them go now, before the session manager links them anew:
        // PipeWire before 0.3.72 can crash when a link of a stream is
        // destroyed while another of its links starts.
        if (!entry.parked) {
            entry.node->park();
            entry.parked = true;
        }
        const bool released = m_released(entry.sink) || entry.released.hasExpired();
        const bool idle = !entry.current || entry.idle.hasExpired();
        if (released && idle && !m_othersPlay(entry.sink)) {
            retired.append(entry.sink);
            return true;
        }
        // Looked at again while the streams leave and until it has been
        // idle long enough; after that, when the graph changes, never on a
        // timer that would wake us for nothing.
        if (!released)
            checkIn(kReleaseCheckMs);
        else if (!idle)
            checkIn(int(std::max<qint64>(1, entry.idle.remainingTime())));
        return false;
    });
    if (nextCheckMs >= 0)
        m_expiry.start(nextCheckMs);
    // Last: dropping a sink runs the loop, which may use or release a node.
    for (const QString& sink : std::as_const(retired))
        m_retired(sink);
}
