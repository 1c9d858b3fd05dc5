-- Orsanel in team mode: the shared database and its three roles, on a PostgreSQL 15 server.
--
-- Run once by the server's administrator (a superuser, or a role with CREATEDB and CREATEROLE):
--   psql -v ON_ERROR_STOP=1 -v db=orsanel -v admin_password='...' -f sql/team_setup.sql
-- Running it again is harmless: what exists is kept, the administrator's password is set anew and
-- the grants are given again (also on tables made since).
--
--   orsanel_admin   logs in, owns the database and its schema: the first start of Orsanel with this
--                   role creates the tables, and a new version of Orsanel upgrades them with it.
--   orsanel_user    reads and writes the pipeline's tables; creates and alters nothing.
--   orsanel_reader  reads only.
--
-- orsanel_user and orsanel_reader do not log in: each person gets a login role of their own,
-- member of one of them (so the server knows who did what), for example:
--   CREATE ROLE alice LOGIN PASSWORD 'mot de passe d''alice' IN ROLE orsanel_user;
--   CREATE ROLE bruno LOGIN PASSWORD 'mot de passe de bruno' IN ROLE orsanel_reader;
-- or, without the password going through a file or the shell's history:
--   CREATE ROLE alice LOGIN IN ROLE orsanel_user;  then in psql: \password alice

\set ON_ERROR_STOP on

-- The roles, made when missing.
SELECT 'CREATE ROLE orsanel_admin LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE'
WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'orsanel_admin') \gexec
SELECT 'CREATE ROLE orsanel_user NOLOGIN'
WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'orsanel_user') \gexec
SELECT 'CREATE ROLE orsanel_reader NOLOGIN'
WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'orsanel_reader') \gexec
ALTER ROLE orsanel_admin PASSWORD :'admin_password';

-- The database, owned by the administrator.
SELECT format('CREATE DATABASE %I OWNER orsanel_admin ENCODING ''UTF8'' TEMPLATE template0', :'db')
WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = :'db') \gexec
SELECT format('ALTER DATABASE %I OWNER TO orsanel_admin', :'db') \gexec
-- Only the team's roles may connect.
SELECT format('REVOKE ALL ON DATABASE %I FROM PUBLIC', :'db') \gexec
SELECT format('GRANT CONNECT, TEMPORARY ON DATABASE %I TO orsanel_user, orsanel_reader', :'db') \gexec

\connect :"db"

-- The schema: the administrator's; nobody else creates anything in it.
ALTER SCHEMA public OWNER TO orsanel_admin;
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO orsanel_user, orsanel_reader;

-- Tables and sequences the administrator makes later (every start of a new version may add some).
ALTER DEFAULT PRIVILEGES FOR ROLE orsanel_admin IN SCHEMA public
    GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO orsanel_user;
ALTER DEFAULT PRIVILEGES FOR ROLE orsanel_admin IN SCHEMA public
    GRANT USAGE, SELECT ON SEQUENCES TO orsanel_user;
ALTER DEFAULT PRIVILEGES FOR ROLE orsanel_admin IN SCHEMA public
    GRANT SELECT ON TABLES TO orsanel_reader;
ALTER DEFAULT PRIVILEGES FOR ROLE orsanel_admin IN SCHEMA public
    GRANT SELECT ON SEQUENCES TO orsanel_reader;

-- Those already there, when the script runs again after the first start.
GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO orsanel_user;
GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO orsanel_user;
GRANT SELECT ON ALL TABLES IN SCHEMA public TO orsanel_reader;
GRANT SELECT ON ALL SEQUENCES IN SCHEMA public TO orsanel_reader;
