/* libpq_check EXPECT CONNINFO: connects with CONNINFO (a libpq URI or key=value string) and checks
 * the outcome against EXPECT:
 *   plain    connected without TLS; SELECT 1 and a query with bound parameters answer as they must
 *   tls      the same, over TLS (the certificate verified as sslmode asks)
 *   refused  the connection fails; its message is printed
 * Prints one line, "ok: ..." or "FAILED: ...", and exits 0 only when the outcome is the expected one. */
#include <libpq-fe.h>
#include <stdio.h>
#include <string.h>

static int fail(PGconn *conn, const char *what, const char *detail) {
  printf("FAILED: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  PQfinish(conn);
  return 1;
}

/* One row, one column, equal to want. */
static int check_result(PGconn *conn, PGresult *res, const char *query, const char *want) {
  if (PQresultStatus(res) != PGRES_TUPLES_OK) {
    fprintf(stderr, "%s: %s", query, PQerrorMessage(conn));
    PQclear(res);
    return 0;
  }
  int good = PQntuples(res) == 1 && PQnfields(res) == 1 && strcmp(PQgetvalue(res, 0, 0), want) == 0;
  if (!good)
    fprintf(stderr, "%s: got %d row(s), first value '%s', expected '%s'\n", query, PQntuples(res),
            PQntuples(res) ? PQgetvalue(res, 0, 0) : "", want);
  PQclear(res);
  return good;
}

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[1], "plain") && strcmp(argv[1], "tls") && strcmp(argv[1], "refused"))) {
    fprintf(stderr, "usage: libpq_check plain|tls|refused CONNINFO\n");
    return 2;
  }
  const char *expect = argv[1];
  PGconn *conn = PQconnectdb(argv[2]);
  if (PQstatus(conn) != CONNECTION_OK) {
    char message[1024];
    snprintf(message, sizeof message, "%s", PQerrorMessage(conn));
    message[strcspn(message, "\n")] = '\0';
    if (strcmp(expect, "refused") == 0) {
      printf("ok: refused as expected (%s)\n", message);
      PQfinish(conn);
      return 0;
    }
    return fail(conn, "no connection", message);
  }
  if (strcmp(expect, "refused") == 0) return fail(conn, "connected where the connection had to fail", NULL);
  int tls = PQsslInUse(conn);
  if (tls != (strcmp(expect, "tls") == 0)) return fail(conn, tls ? "TLS in use" : "no TLS", NULL);

  if (!check_result(conn, PQexec(conn, "SELECT 1"), "SELECT 1", "1")) return fail(conn, "SELECT 1", NULL);
  /* Values travel apart from the statement, UTF-8 text included. */
  const char *query = "SELECT $1::text || ' ' || ($2::int + 1)";
  const char *values[2] = {"H\xc3\xa9l\xc3\xa8ne", "41"};
  PGresult *res = PQexecParams(conn, query, 2, NULL, values, NULL, NULL, 0);
  if (!check_result(conn, res, query, "H\xc3\xa9l\xc3\xa8ne 42")) return fail(conn, "bound parameters", NULL);

  printf("ok: libpq %d, server %d, user %s, %s", PQlibVersion(), PQserverVersion(conn), PQuser(conn),
         tls ? "TLS" : "no TLS");
  if (tls) printf(" (%s, %s)", PQsslAttribute(conn, "protocol"), PQsslAttribute(conn, "cipher"));
  printf("\n");
  PQfinish(conn);
  return 0;
}
