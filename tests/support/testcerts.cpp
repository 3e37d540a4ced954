/*
 * Builds a throwaway CA and a localhost server certificate by running the openssl command-line
 * tool inside a target directory. makeWithValidity is the single path that does the work. It
 * prepares the CA database files and writes a private openssl.cnf. It then has openssl create a
 * self-signed CA, a server key and a signing request, and finally signs that request with explicit
 * start and end dates. make, makeExpired and makeNotYetValid only choose those dates relative to
 * the current UTC time. Each step stops at the first error and reports it through the optional err
 * string, so later files may then be absent.
 */
#include "testcerts.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// Stores the message only when the caller passed a string for it, and always returns false, so
// every failure path can be a single return statement.
bool fail(QString *err, const QString &text)
{
    if (err)
        *err = text;
    return false;
}

bool runOpenssl(const QString &dir, const QStringList &args, QString *err)
{
    // The working directory is dir, so the relative names in args (openssl.cnf, ca.key, srv.csr
    // and so on) resolve inside it; stdout and stderr are merged so the error text carries
    // openssl's own diagnostics.
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // Allows 10 s for the program to start and 60 s to finish; an openssl that cannot be found
    // fails here with QProcess's error string.
    if (!p.waitForStarted(10000))
        return fail(err, QStringLiteral("openssl could not be started: %1").arg(p.errorString()));
    if (!p.waitForFinished(60000)) {
        // Kills the process and waits briefly, so the QProcess is not destroyed while the child is
        // still running.
        p.kill();
        p.waitForFinished(5000);
        return fail(err, QStringLiteral("openssl %1 did not finish").arg(args.value(0)));
    }
    // A crash counts as failure even when exitCode happens to read 0.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return fail(err, QStringLiteral("openssl %1 failed (%2): %3")
                             .arg(args.join(QLatin1Char(' ')))
                             .arg(p.exitCode())
                             .arg(QString::fromLocal8Bit(p.readAll())));
    return true;
}

bool writeFile(const QString &path, const QByteArray &content, QString *err)
{
    QFile f(path);
    // A short write fails just like an open error; Truncate makes a rerun in the same directory
    // start from empty files.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        return fail(err, QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    return true;
}

// One self-contained configuration, so that the machine's openssl.cnf plays no part.
QByteArray opensslConfig(const QString &dir)
{
    // In this config, v3_ca marks the CA certificate as allowed to sign, and leaf_ext gives the
    // server certificate its localhost SAN and serverAuth usage. testca points "openssl ca" at the
    // database, serial and key inside dir, which is substituted for every %1. copy_extensions =
    // none means only leaf_ext, not the request, decides the server extensions. unique_subject =
    // no allows the same subject to be signed again in one index.
    return QStringLiteral(
               "[ req ]\n"
               "distinguished_name = dn\n"
               "prompt = no\n"
               "[ dn ]\n"
               "CN = localhost\n"
               "[ v3_ca ]\n"
               "basicConstraints = critical,CA:TRUE\n"
               "keyUsage = critical,keyCertSign,cRLSign\n"
               "subjectKeyIdentifier = hash\n"
               "[ leaf_ext ]\n"
               "basicConstraints = CA:FALSE\n"
               "keyUsage = critical,digitalSignature,keyEncipherment\n"
               "subjectAltName = DNS:localhost,IP:127.0.0.1\n"
               "extendedKeyUsage = serverAuth\n"
               "authorityKeyIdentifier = keyid\n"
               "[ ca ]\n"
               "default_ca = testca\n"
               "[ testca ]\n"
               "database = %1/index.txt\n"
               "new_certs_dir = %1/newcerts\n"
               "certificate = %1/ca.pem\n"
               "private_key = %1/ca.key\n"
               "serial = %1/serial\n"
               "default_md = sha256\n"
               "policy = policy_any\n"
               "unique_subject = no\n"
               "email_in_dn = no\n"
               "copy_extensions = none\n"
               "[ policy_any ]\n"
               "commonName = supplied\n")
        .arg(dir)
        .toUtf8();
}

// Runs openssl twice. The first run makes a self-signed CA that is valid for 30 days from now,
// whatever dates the caller wants for the server certificate. The second makes a new server key
// and a CSR. -nodes leaves both keys unencrypted, so the server can load them without a
// passphrase.
bool makeCaAndRequest(const QString &dir, QString *err)
{
    if (!writeFile(dir + QStringLiteral("/openssl.cnf"), opensslConfig(dir), err))
        return false;
    const QStringList caArgs = {
        QStringLiteral("req"), QStringLiteral("-config"), QStringLiteral("openssl.cnf"),
        QStringLiteral("-x509"), QStringLiteral("-extensions"), QStringLiteral("v3_ca"),
        QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
        QStringLiteral("-sha256"), QStringLiteral("-days"), QStringLiteral("30"),
        QStringLiteral("-subj"), QStringLiteral("/CN=Quorvex Test CA"),
        QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
        QStringLiteral("ca.pem")};
    if (!runOpenssl(dir, caArgs, err))
        return false;
    const QStringList reqArgs = {
        QStringLiteral("req"), QStringLiteral("-config"), QStringLiteral("openssl.cnf"),
        QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
        QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"),
        QStringLiteral("srv.key"), QStringLiteral("-out"), QStringLiteral("srv.csr")};
    return runOpenssl(dir, reqArgs, err);
}

// Builds the paths from the absolute dir, so callers get absolute paths; null out-pointers are
// skipped.
bool fillPaths(const QString &dir, QString *caPem, QString *certPem, QString *keyPem)
{
    if (caPem)
        *caPem = dir + QStringLiteral("/ca.pem");
    if (certPem)
        *certPem = dir + QStringLiteral("/srv.pem");
    if (keyPem)
        *keyPem = dir + QStringLiteral("/srv.key");
    return true;
}

// Produces the UTC text form that "openssl ca" takes for -startdate and -enddate: fourteen digits
// (yyyyMMddHHmmss) followed by Z, with milliseconds dropped.
QString asn1Time(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char('Z');
}

} // namespace

bool TestCerts::make(const QString &dir, QString *caPem, QString *certPem, QString *keyPem,
                     QString *err)
{
    // notBefore lies one hour in the past, so a client whose clock is slightly behind still
    // accepts the certificate.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return makeWithValidity(dir, now.addSecs(-3600), now.addDays(30), caPem, certPem, keyPem, err);
}

bool TestCerts::makeExpired(const QString &dir, QString *caPem, QString *certPem, QString *keyPem,
                            QString *err)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return makeWithValidity(dir, now.addDays(-30), now.addDays(-1), caPem, certPem, keyPem, err);
}

bool TestCerts::makeNotYetValid(const QString &dir, QString *caPem, QString *certPem,
                                QString *keyPem, QString *err)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return makeWithValidity(dir, now.addDays(1), now.addDays(30), caPem, certPem, keyPem, err);
}

bool TestCerts::makeWithValidity(const QString &dirIn, const QDateTime &notBefore,
                                 const QDateTime &notAfter, QString *caPem, QString *certPem,
                                 QString *keyPem, QString *err)
{
    // Made absolute because the path is written into openssl.cnf while openssl runs with dir as
    // its working directory; mkpath also creates dir itself if it is missing.
    const QString dir = QDir(dirIn).absolutePath();
    if (!QDir().mkpath(dir + QStringLiteral("/newcerts")))
        return fail(err, QStringLiteral("cannot create %1").arg(dir));
    // "openssl ca" needs an existing, empty index database and a hex serial file; the first
    // certificate it signs gets serial 1000 in hex.
    if (!writeFile(dir + QStringLiteral("/index.txt"), QByteArray(), err)
        || !writeFile(dir + QStringLiteral("/serial"), QByteArrayLiteral("1000\n"), err))
        return false;
    if (!makeCaAndRequest(dir, err))
        return false;
    // "openssl ca" takes explicit start and end dates; "x509 -req" of OpenSSL 3.0 cannot.
    const QStringList signArgs = {
        QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
        QStringLiteral("-config"), QStringLiteral("openssl.cnf"), QStringLiteral("-extensions"),
        QStringLiteral("leaf_ext"), QStringLiteral("-startdate"), asn1Time(notBefore),
        QStringLiteral("-enddate"), asn1Time(notAfter), QStringLiteral("-in"),
        QStringLiteral("srv.csr"), QStringLiteral("-out"), QStringLiteral("srv.pem")};
    // -batch signs without asking for confirmation, and -notext keeps srv.pem as bare PEM with no
    // text dump in front.
    if (!runOpenssl(dir, signArgs, err))
        return false;
    // Only reached when every openssl step succeeded, so the returned paths point at files that
    // exist.
    return fillPaths(dir, caPem, certPem, keyPem);
}
