/*
 * Runs the staged tools as real programs in throw-away namespaces and checks what they leave in
 * the kernel and on disk. Each script prints lines of the form "key=value", and the C++ side then
 * compares those lines, so a script collects all its results before the first check is made. The
 * shell function report prints forwarding, rules and a missing table under a label, which lets one
 * script show several stages. State carries over between the commands of one script but not from
 * one test to the next, as every run gets new namespaces.
 */
#include "NamespaceHarness.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>

using namespace NetworkSharingTest;

namespace {

// Base for all tests here. A skip in SetUp also keeps the test body from running, so no test has
// to ask for root or the needed programs itself.
class NetworkNamespaceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto reason = namespaceUnavailableReason())
            GTEST_SKIP() << *reason;
    }
};

// What each script prints about the namespace's state.
constexpr const char *kReportState = R"sh(
report() {
  echo "$1.forward=$(cat /proc/sys/net/ipv4/ip_forward)"
  nft list table ip corvane 2>/dev/null | sed -n "s/^[[:space:]]*\(.*comment.*\)$/$1.rule=\1/p"
  nft list table ip corvane >/dev/null 2>&1 || echo "$1.table=none"
}
)sh";

// Unlike valueAfter, this gathers every matching line and keeps their order, so comparing the
// result with a list of rules also checks the rule order and finds duplicates.
std::vector<std::string> linesStartingWith(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < text.size()) {
        // Without a final line end, find gives npos and min cuts it to the text's size. The last
        // line is still taken, and "at" then lies past the end and stops the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line.substr(prefix.size()));
        at = end + 1;
    }
    return found;
}

using Rules = std::vector<std::string>;

// Whether the staged tools take root's rights when another user runs them.
bool toolsRunSetUserIdRoot()
{
    struct stat info {};
    struct statvfs volume {};
    const QByteArray natarm = QFile::encodeName(toolPath("natarm"));
    // All three must hold: the file belongs to root, it has the set-user-ID bit, and its volume is
    // not mounted nosuid, because the kernel ignores the bit on such a volume.
    return ::stat(natarm.constData(), &info) == 0 && info.st_uid == 0 && (info.st_mode & S_ISUID)
           && ::statvfs(natarm.constData(), &volume) == 0 && !(volume.f_flag & ST_NOSUID);
}

// Written just as nft lists it, without the indentation, which the sed call in report strips. The
// comment at the end of a rule tells the masquerade rule (00010) from the forward rules (01000).
const std::string kMasquerade = "oifname \"eth0\" masquerade comment \"00010\"";
// Together with forwardOut this gives the pair natarm sets for one PPP interface: one rule for
// packets that come in from it, one for packets that leave through it.
std::string forwardIn(const std::string &ppp)
{
    return "iifname \"" + ppp + "\" accept comment \"01000\"";
}
std::string forwardOut(const std::string &ppp)
{
    return "oifname \"" + ppp + "\" accept comment \"01000\"";
}

} // namespace

// One full cycle: arm, arm again, disarm with the first status. The second call shows that arming
// twice neither adds rules nor claims changes it did not make.
TEST_F(NetworkNamespaceTest, natarmArmsOnceAndNatdisarmUndoesIt)
{
    const ProgramRun run = runInNetworkNamespace("10.0.1.2", std::string(kReportState) + R"sh(
ip tuntap add dev ppp3 mode tun
"$TOOLS/natarm"; echo "first=$?"
report armed
"$TOOLS/natarm"; echo "second=$?"
report rearmed
"$TOOLS/natdisarm" 27; echo "disarm=$?"
report disarmed
)sh");
    // The last command is report, which ends with status 0 whether or not the table exists. A
    // nonzero code therefore points to the prologue or to the start of the run, and the checks
    // below would mean nothing.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Unit 3 gives 3 * 8 = 24; masquerading added (1) and forwarding switched on (2) bring it to
    // 27.
    EXPECT_EQ(valueAfter(run.out, "first="), "27") << run.out << run.err;
    EXPECT_EQ(valueAfter(run.out, "armed.forward="), "1");
    EXPECT_EQ(linesStartingWith(run.out, "armed.rule="), (Rules {kMasquerade, forwardIn("ppp3"), forwardOut("ppp3")}));
    // Everything is in force already: the status holds only the unit.
    EXPECT_EQ(valueAfter(run.out, "second="), "24");
    // Still three rules: a second set would show up here as extra lines.
    EXPECT_EQ(linesStartingWith(run.out, "rearmed.rule="), (Rules {kMasquerade, forwardIn("ppp3"), forwardOut("ppp3")}));
    EXPECT_EQ(valueAfter(run.out, "disarm="), "0");
    EXPECT_EQ(valueAfter(run.out, "disarmed.forward="), "0");
    EXPECT_TRUE(linesStartingWith(run.out, "disarmed.rule=").empty()) << run.out;
    // Disarming removes the table itself once its rules are gone; an empty table left behind would
    // not print this line.
    EXPECT_EQ(valueAfter(run.out, "disarmed.table="), "none");
}

// The unit can change between two calls. The masquerade rule then stays as it is, while the
// forward pair for the old unit is replaced and not kept beside the new one.
TEST_F(NetworkNamespaceTest, natarmMovesTheForwardRuleToTheCurrentUnit)
{
    const ProgramRun run = runInNetworkNamespace("10.0.1.2", std::string(kReportState) + R"sh(
"$TOOLS/natarm"; echo "without=$?"
report without
ip tuntap add dev ppp1 mode tun
ip tuntap add dev ppp5 mode tun
"$TOOLS/natarm"; echo "with=$?"
report with
)sh");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // No PPP interface: unit 0, the rule names ppp0.
    EXPECT_EQ(valueAfter(run.out, "without="), "3") << run.out << run.err;
    EXPECT_EQ(linesStartingWith(run.out, "without.rule="), (Rules {kMasquerade, forwardIn("ppp0"), forwardOut("ppp0")}));
    // The last PPP interface is ppp5, so 5 * 8 = 40. No change bit is set, since masquerading and
    // forwarding were already on from the first call.
    EXPECT_EQ(valueAfter(run.out, "with="), "40");
    // An exact match of the list also proves that the rules for ppp0 are gone.
    EXPECT_EQ(linesStartingWith(run.out, "with.rule="), (Rules {kMasquerade, forwardIn("ppp5"), forwardOut("ppp5")}));
}

// Both odd names contain a plus sign. The default route's interface gets no masquerade rule, and
// "ppp7+" is not read as unit 7, so the forward rules fall back to ppp0.
TEST_F(NetworkNamespaceTest, unusableInterfaceNamesGetNoRuleAndNoBit)
{
    const ProgramRun run = runInNetworkNamespace("10.0.1.2", std::string(kReportState) + R"sh(
ip route del default
ip tuntap add dev "wan+0" mode tun
ip link set "wan+0" up
ip route add default dev "wan+0"
ip tuntap add dev "ppp7+" mode tun
"$TOOLS/natarm"; echo "status=$?"
report odd
)sh");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Only forwarding was switched on: bit 2, with no masquerade bit and unit 0.
    EXPECT_EQ(valueAfter(run.out, "status="), "2") << run.out << run.err;
    EXPECT_EQ(linesStartingWith(run.out, "odd.rule="), (Rules {forwardIn("ppp0"), forwardOut("ppp0")}));
}

// The rules and forwarding come on together or not at all.
TEST_F(NetworkNamespaceTest, aForwardingSwitchThatCannotBeSetTakesTheRulesBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The assignment of SWITCH needs no line end of its own, because kReportState begins with one.
    // A read-only bind mount stands in for the switch because root ignores plain file permissions,
    // but a write to a read-only mount fails for root too.
    const ProgramRun run = runInNetworkNamespace("10.0.1.2", "SWITCH='" + dir.filePath(QStringLiteral("ip_forward")).toStdString()
                                                                 + "'" + std::string(kReportState) + R"sh(
ip tuntap add dev ppp3 mode tun
echo 0 > "$SWITCH"
mount --bind "$SWITCH" /proc/sys/net/ipv4/ip_forward
mount -o remount,bind,ro /proc/sys/net/ipv4/ip_forward
"$TOOLS/natarm"; echo "status=$?"
report stuck
)sh");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The unit is still reported (3 * 8 = 24), but no change bit, because nothing stayed changed.
    EXPECT_EQ(valueAfter(run.out, "status="), "24") << run.out << run.err;
    EXPECT_EQ(valueAfter(run.out, "stuck.forward="), "0");
    // The rules had to be taken back together with the table, or traffic rules would be left
    // without forwarding.
    EXPECT_EQ(valueAfter(run.out, "stuck.table="), "none") << run.out;
}

TEST_F(NetworkNamespaceTest, primaryInterfaceIsTheMainTablesBestDefaultRoute)
{
    // Three default routes compete: eth0 with metric 200, wlan0 with metric 100, and tun9 without
    // a metric but in table 100. The lower metric wins, so wlan0 is expected; tun9 would win if
    // routes outside the main table counted.
    const ProgramRun run = runInNetworkNamespace("10.0.1.2", std::string(kReportState) + R"sh(
ip route del default
ip route add default dev eth0 metric 200
for link in wlan0 tun9; do ip tuntap add dev $link mode tun; ip link set $link up; done
ip addr add 172.16.5.9/24 dev wlan0
ip route add default dev wlan0 metric 100
ip route add default dev tun9 table 100
"$TOOLS/natarm"; echo "status=$?"
report best
)sh");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // No PPP interface exists, so the unit is 0 and only the two change bits remain: 1 + 2 = 3.
    EXPECT_EQ(valueAfter(run.out, "status="), "3") << run.out << run.err;
    EXPECT_EQ(linesStartingWith(run.out, "best.rule="),
              (Rules {"oifname \"wlan0\" masquerade comment \"00010\"", forwardIn("ppp0"), forwardOut("ppp0")}));
}

TEST_F(NetworkNamespaceTest, natdisarmArgumentRules)
{
    // The steps build on each other. After the calls with a wrong argument count the sharing is
    // still armed; deleting ppp3 and arming again then moves the forward rules to ppp0. That move
    // is needed, because a word reads as unit 0 and would find no rule to remove for ppp3.
    const ProgramRun run = runInNetworkNamespace("10.0.1.2", std::string(kReportState) + R"sh(
ip tuntap add dev ppp3 mode tun
"$TOOLS/natarm"; echo "armed=$?"
"$TOOLS/natdisarm"; "$TOOLS/natdisarm" 27 1; echo "count=$?"
report count
"$TOOLS/natarm" >/dev/null; ip link del ppp3
"$TOOLS/natarm"; echo "ppp0=$?"
report both
"$TOOLS/natdisarm" notanumber; echo "word=$?"
report word
"$TOOLS/natdisarm" 7
report bit4
)sh");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Of the two natdisarm calls that follow in the script, only the second one's status is
    // printed, under "count".
    EXPECT_EQ(valueAfter(run.out, "armed="), "27") << run.out << run.err;
    // Any other argument count does nothing.
    EXPECT_EQ(valueAfter(run.out, "count="), "0");
    EXPECT_EQ(valueAfter(run.out, "count.forward="), "1");
    EXPECT_EQ(linesStartingWith(run.out, "count.rule="), (Rules {kMasquerade, forwardIn("ppp3"), forwardOut("ppp3")}));
    // A word reads as 0: only ppp0's rule 01000 goes.
    EXPECT_EQ(valueAfter(run.out, "ppp0="), "0");
    EXPECT_EQ(valueAfter(run.out, "word="), "0");
    // Zero carries no change bits, so forwarding and the masquerade rule both outlive this call.
    EXPECT_EQ(valueAfter(run.out, "word.forward="), "1");
    EXPECT_EQ(linesStartingWith(run.out, "word.rule="), Rules {kMasquerade});
    // Bit 4 once ended natd by name; now it ends nothing, the other bits still act.
    EXPECT_EQ(valueAfter(run.out, "bit4.forward="), "0");
    EXPECT_EQ(valueAfter(run.out, "bit4.table="), "none");
}

TEST_F(NetworkNamespaceTest, callersOtherThanRootAndTheSeatChangeNothing)
{
    // Without root's rights the tools could change nothing for another user anyway, and the test
    // would pass without showing that they refuse.
    if (!toolsRunSetUserIdRoot())
        GTEST_SKIP() << "the staged tools are not set-user-ID root here (build as root on a suid-capable volume)";

    // The account nobody first tries to arm, then to disarm what root armed in between. The two
    // reports therefore show an untouched namespace and a fully armed one.
    const ProgramRun run = runInNetworkNamespace("10.0.1.2", std::string(kReportState) + R"sh(
ip tuntap add dev ppp3 mode tun
asnobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
asnobody "$TOOLS/natarm"; echo "arm=$?"
report nobody
"$TOOLS/natarm" >/dev/null
asnobody "$TOOLS/natdisarm" 27; echo "disarm=$?"
report kept
)sh");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // For natarm 0 is a status word that claims no change and unit 0, whereas natdisarm below
    // answers a refusal with 1.
    EXPECT_EQ(valueAfter(run.out, "arm="), "0") << run.out << run.err;
    EXPECT_EQ(valueAfter(run.out, "nobody.forward="), "0");
    EXPECT_EQ(valueAfter(run.out, "nobody.table="), "none");
    EXPECT_EQ(valueAfter(run.out, "disarm="), "1");
    EXPECT_NE(run.err.find("natdisarm: user"), std::string::npos) << run.err;
    EXPECT_EQ(valueAfter(run.out, "kept.forward="), "1");
    // Three rules are the full set: one masquerade rule and the forward pair.
    EXPECT_EQ(linesStartingWith(run.out, "kept.rule=").size(), 3u) << run.out;
}

namespace {

// One run of peerscribe: the address given to eth0, the resolver file it sees, and what the peers
// file must then contain.
struct PeersCase
{
    const char *name;
    const char *address;
    const char *resolvConf;
    // Nine with a name server; eight without, because the ms-dns line is then left out and not
    // written empty.
    std::size_t lines;
    const char *peerLine;
    const char *nameServerLine; // nullptr: none

    // Lets GoogleTest show the case's name in messages; without it the struct would be printed as
    // raw bytes.
    friend void PrintTo(const PeersCase &c, std::ostream *out) { *out << c.name; }
};

// Takes the skip in SetUp from the fixture and the table row from the parameter interface.
class PeerscribeTest : public NetworkNamespaceTest, public testing::WithParamInterface<PeersCase>
{
};

} // namespace

TEST_P(PeerscribeTest, writesThePeersFileForThePrimaryAddress)
{
    const PeersCase &c = GetParam();
    // A tmpfs goes over the folder; making it would change the machine.
    if (!QFileInfo(QStringLiteral("/etc/ppp")).isDir())
        GTEST_SKIP() << "/etc/ppp is missing (the ppp package is not installed)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        // The inner block closes the file, and so flushes it, before the script mounts it over
        // /etc/resolv.conf.
        QFile resolv(dir.filePath(QStringLiteral("resolv.conf")));
        ASSERT_TRUE(resolv.open(QIODevice::WriteOnly));
        resolv.write(c.resolvConf);
    }
    // The mounts run under "set -e": if one fails, the script ends before peerscribe could write
    // into the machine's own /etc/ppp. The switch goes off again so that the tool's status can be
    // printed.
    const ProgramRun run = runInNetworkNamespace(c.address, "RESOLV='" + dir.filePath(QStringLiteral("resolv.conf")).toStdString() + R"sh('
set -e
mount -t tmpfs tmpfs /etc/ppp
printf 'lock\n' > /etc/ppp/options
mount --bind "$RESOLV" /etc/resolv.conf
set +e
"$TOOLS/peerscribe"; echo "status=$?"
echo "mode=$(stat -c %a /etc/ppp/peers/CorvanePalm)"
echo "options=$(cat /etc/ppp/options)"
echo "lines=$(wc -l < /etc/ppp/peers/CorvanePalm)"
sed 's/^/peers=/' /etc/ppp/peers/CorvanePalm
)sh");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(valueAfter(run.out, "status="), "0") << run.out << run.err;
    EXPECT_EQ(valueAfter(run.out, "mode="), "644");
    // An options file that already exists must keep its content.
    EXPECT_EQ(valueAfter(run.out, "options="), "lock");
    EXPECT_EQ(valueAfter(run.out, "lines="), std::to_string(c.lines)) << run.out;
    const auto peers = linesStartingWith(run.out, "peers=");
    // The line is compared as a whole, so a wrong address on either side of the colon fails.
    EXPECT_NE(std::find(peers.begin(), peers.end(), c.peerLine), peers.end()) << run.out;
    const auto dns = std::find_if(peers.begin(), peers.end(), [](const std::string &l) { return l.rfind("ms-dns", 0) == 0; });
    // With no usable server expected, the file must have no ms-dns line at all.
    if (c.nameServerLine)
        EXPECT_TRUE(dns != peers.end() && *dns == c.nameServerLine) << run.out;
    else
        EXPECT_EQ(dns, peers.end()) << run.out;
}

// The rows cover the three ranges the far end can come from: 10.0 and 172.16 addresses keep their
// own range, and 10.1 falls back to 192.168. The last row offers only a commented server and a
// loopback one, neither of which may be used. The names become part of the test names, so they
// hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Addresses, PeerscribeTest,
    testing::Values(
        PeersCase {"tenZero", "10.0.1.2", "nameserver 10.0.0.53\n", 9, "10.0.1.2:10.0.206.206", "ms-dns 10.0.0.53"},
        PeersCase {"oneSevenTwo", "172.16.5.9", "nameserver 9.9.9.9\n", 9, "172.16.5.9:172.16.206.206", "ms-dns 9.9.9.9"},
        PeersCase {"otherTen", "10.1.2.3", "nameserver 9.9.9.9\n", 9, "10.1.2.3:192.168.206.206", "ms-dns 9.9.9.9"},
        PeersCase {"onlyCommentedAndStub", "10.0.1.2", "# nameserver 1.1.1.1\nnameserver 127.0.0.53\n", 8,
                   "10.0.1.2:10.0.206.206", nullptr}),
    [](const testing::TestParamInfo<PeersCase> &info) { return std::string(info.param.name); });

// Starts pppkick from a shell and looks at the arguments and the environment that its pppd
// receives. The caller passes the shell's process ID and a probe variable; neither may reach pppd,
// which must get the ID of pppkick itself.
TEST_F(NetworkNamespaceTest, pppkickStartsPppdWithItsOwnIdOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // This path lies outside the folders the script mounts over, so the stub's record can be
    // written from inside the namespace. The stub writes to a ".part" file and renames it, so the
    // waiting loop never sees half a record. The loop waits up to 100 * 0.05 = 5 seconds, as
    // pppkick may return before the stub has finished.
    const std::string record = dir.filePath(QStringLiteral("pppd-ran")).toStdString();
    // Root's sharing session in the namespace's /run; pppd is a stub
    // recording what it was given.
    const ProgramRun run = runInNetworkNamespace("10.0.1.2", "RECORD='" + record + "'" + R"sh(
set -e
mkdir -p /run/user/0/corvane
printf '4242\n' > /run/user/0/corvane/sharing-session
chmod 600 /run/user/0/corvane/sharing-session
mount -t tmpfs tmpfs /usr/sbin
printf '#!/bin/sh\n{ echo "args=$*"; env | sed "s/^/env=/"; } > %s.part\nmv %s.part %s\n' "$RECORD" "$RECORD" "$RECORD" > /usr/sbin/pppd
chmod 755 /usr/sbin/pppd
set +e
unset XDG_RUNTIME_DIR
CV_MAGIC_COOKIE=4242 CV_MAGIC_PID=$$ PROBE_VARIABLE=1 "$TOOLS/pppkick" & kick=$!
wait $kick; echo "status=$?"; echo "kick=$kick"
for i in $(seq 100); do [ -e "$RECORD" ] && break; sleep 0.05; done
cat "$RECORD"
)sh");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(valueAfter(run.out, "status="), "0") << run.out << run.err;
    EXPECT_EQ(valueAfter(run.out, "args="), "115200 call CorvanePalm") << run.out << run.err;
    const auto environment = linesStartingWith(run.out, "env=");
    const auto kick = valueAfter(run.out, "kick=");
    ASSERT_TRUE(kick.has_value());
    // The script took this ID from the background job, so it is that of the pppkick process and
    // not of the shell around it.
    EXPECT_NE(std::find(environment.begin(), environment.end(), "CV_MAGIC_PID=" + *kick), environment.end()) << run.out;
    for (const std::string &variable : environment) {
        // The shell adds PWD of its own; nothing of the caller's arrives.
        EXPECT_TRUE(variable.rfind("CV_MAGIC_PID=", 0) == 0 || variable.rfind("PWD=", 0) == 0) << variable;
    }
}

// As a second, unprivileged account at the seat (made with useradd in a
// copy of /etc the namespace alone sees): pppkick wants the group dip, only
// natarm's own changes can be undone and only by whoever armed them, and
// natarm's rules and forwarding come on together.
TEST_F(NetworkNamespaceTest, anOrdinaryAccountGetsOnlyItsOwnSharing)
{
    if (!toolsRunSetUserIdRoot())
        GTEST_SKIP() << "the staged tools are not set-user-ID root here (build as root on a suid-capable volume)";
    // Checked ahead of the run, because the script's "set -e" would turn a missing program into a
    // failure and not a skip.
    for (const char *program : {"useradd", "groupadd", "setpriv"}) {
        if (!QFileInfo::exists(QStringLiteral("/usr/sbin/") + QLatin1String(program))
            && !QFileInfo::exists(QStringLiteral("/usr/bin/") + QLatin1String(program)))
            GTEST_SKIP() << program << " is not installed: no second account can be made";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string work = dir.path().toStdString();
    // The copy of /etc is mounted before any account is made, and "set -e" stops the script if
    // that fails, so useradd never writes to the machine's files. Three callers then act in turn:
    // the new account without extra groups, the same account with the group dip, and nobody, who
    // has a session on the seat but not the active one. Their order matters, since each stage
    // starts from what the one before left behind.
    const ProgramRun run = runInNetworkNamespace("10.0.1.2", "WORK='" + work + "' RECORD='" + work + "/pppd-ran'"
                                                                 + std::string(kReportState) + R"sh(
set -e
mkdir "$WORK/etc"
cp -a /etc/. "$WORK/etc/"
mount --bind "$WORK/etc" /etc
getent group dip >/dev/null || groupadd --system dip
useradd --no-create-home --user-group corvanetest
uid=$(id -u corvanetest); gid=$(id -g corvanetest); dip=$(getent group dip | cut -d: -f3)
nobody=$(id -u nobody)
# The test account has the seat's active session; nobody a session too.
mkdir -p /run/systemd/seats "/run/user/$uid/corvane"
printf 'ACTIVE=c1\nACTIVE_UID=%s\nSESSIONS=c1 c2\nUIDS=%s %s\n' "$uid" "$uid" "$nobody" > /run/systemd/seats/seat0
printf '777\n' > "/run/user/$uid/corvane/sharing-session"
chown -R "$uid:$gid" "/run/user/$uid"
chmod 700 "/run/user/$uid"
chmod 600 "/run/user/$uid/corvane/sharing-session"
ip tuntap add dev ppp3 mode tun
export XDG_RUNTIME_DIR="/run/user/$uid"
set +e
asuser() { setpriv --reuid="$uid" --regid="$gid" --clear-groups "$@"; }
asdip() { setpriv --reuid="$uid" --regid="$gid" --groups="$dip" "$@"; }
asnobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

# The administrator's own forwarding is nobody's to switch off.
echo 1 > /proc/sys/net/ipv4/ip_forward
asuser "$TOOLS/natdisarm" 2; echo "admin=$?"
report admin
echo 0 > /proc/sys/net/ipv4/ip_forward

asuser "$TOOLS/natarm"; echo "arm=$?"
report armed
asnobody "$TOOLS/natdisarm" 27; echo "other=$?"
report other
asuser "$TOOLS/natdisarm" 27; echo "disarm=$?"
report disarmed

# The stub's shell drops the borrowed root rights: it writes as the caller.
chmod 777 "$WORK"
mount -t tmpfs tmpfs /usr/sbin
printf '#!/bin/sh\necho ran > %s\n' "$RECORD" > /usr/sbin/pppd
chmod 755 /usr/sbin/pppd
CV_MAGIC_COOKIE=777 CV_MAGIC_PID=$$ asuser "$TOOLS/pppkick"; echo "nodip=$?"
CV_MAGIC_COOKIE=1835626093 CV_MAGIC_PID=$$ asdip "$TOOLS/pppkick"; echo "default=$?"
sleep 0.2; [ -e "$RECORD" ] && echo "ranEarly=yes"
CV_MAGIC_COOKIE=777 CV_MAGIC_PID=$$ asdip "$TOOLS/pppkick"; echo "dip=$?"
for i in $(seq 100); do [ -e "$RECORD" ] && break; sleep 0.05; done
echo "pppd=$(cat "$RECORD" 2>/dev/null)"
)sh");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Argument 2 asks for forwarding to go off. Root had switched it on by hand and natarm had
    // recorded nothing, so the request is refused.
    EXPECT_EQ(valueAfter(run.out, "admin="), "1") << run.out << run.err;
    EXPECT_EQ(valueAfter(run.out, "admin.forward="), "1") << "the administrator's forwarding was switched off";

    EXPECT_EQ(valueAfter(run.out, "arm="), "27") << run.out << run.err;
    EXPECT_EQ(valueAfter(run.out, "armed.forward="), "1");
    EXPECT_EQ(linesStartingWith(run.out, "armed.rule="), (Rules {kMasquerade, forwardIn("ppp3"), forwardOut("ppp3")}));

    // The sharing belongs to the test account, so nobody is turned away although the argument is
    // the right one. Forwarding and all three rules must still stand afterwards.
    EXPECT_EQ(valueAfter(run.out, "other="), "1");
    EXPECT_NE(run.err.find("did not arm"), std::string::npos) << run.err;
    EXPECT_EQ(valueAfter(run.out, "other.forward="), "1");
    EXPECT_EQ(linesStartingWith(run.out, "other.rule=").size(), 3u) << run.out;

    // The same argument from the account that armed succeeds, so the refusal above came from who
    // asked and not from what was asked.
    EXPECT_EQ(valueAfter(run.out, "disarm="), "0") << run.err;
    EXPECT_EQ(valueAfter(run.out, "disarmed.forward="), "0");
    EXPECT_EQ(valueAfter(run.out, "disarmed.table="), "none");

    // The cookie matches the session file here and only the group is missing, so this refusal is
    // about the group dip alone.
    EXPECT_EQ(valueAfter(run.out, "nodip="), "1");
    EXPECT_NE(run.err.find("may not start pppd"), std::string::npos) << run.err;
    // The opposite case: the group is right, but the number differs from the 777 in the session
    // file.
    EXPECT_EQ(valueAfter(run.out, "default="), "1") << "the old built-in number still opens pppkick";
    // The script waits 0.2 seconds before it looks, so that a pppd started in spite of a refusal
    // has time to leave its record.
    EXPECT_EQ(valueAfter(run.out, "ranEarly="), std::nullopt);
    EXPECT_EQ(valueAfter(run.out, "dip="), "0") << run.err;
    // Only the last call, with both the group and the matching cookie, gets as far as the stub.
    EXPECT_EQ(valueAfter(run.out, "pppd="), "ran");
}
