-- Soak load, sign-ups: POST /auth/register with a new e-mail address each
-- time, made unique by BENCH_RUN (a word that differs between runs), the
-- thread's number and a counter.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "soak.lua")

local run = assert(os.getenv("BENCH_RUN"), "BENCH_RUN is not set")
local headers = { ["Content-Type"] = "application/json" }
local sent = 0

function request()
  sent = sent + 1
  local email = string.format("soak.%s.%d.%d@example.com", run, thread_number, sent)
  local body = '{"name":"Soak Attendee","email":"' .. email .. '","password":"soakpass1"}'
  return send("POST /auth/register", wrk.format("POST", "/auth/register", headers, body))
end
