-- POST /auth/login with the JSON body given in BENCH_LOGIN_BODY.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "report.lua")

wrk.method = "POST"
wrk.body = assert(os.getenv("BENCH_LOGIN_BODY"), "BENCH_LOGIN_BODY is not set")
wrk.headers["Content-Type"] = "application/json"
