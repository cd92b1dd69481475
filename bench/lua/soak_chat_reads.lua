-- Soak load, chat history: GET /api/chat/conversations and GET
-- /api/chat/conversations/:id/messages?limit=-1 (every live message) in
-- turn, for a participant whose token is BENCH_TOKEN, cycling through the
-- blank-separated conversation ids of BENCH_CONVERSATION_IDS.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "soak.lua")

local headers = {
  ["Authorization"] = "Bearer " .. assert(os.getenv("BENCH_TOKEN"), "BENCH_TOKEN is not set"),
}
local list = wrk.format("GET", "/api/chat/conversations", headers)
local histories = {}
for id in assert(os.getenv("BENCH_CONVERSATION_IDS"), "BENCH_CONVERSATION_IDS is not set"):gmatch("%S+") do
  histories[#histories + 1] = wrk.format("GET", "/api/chat/conversations/" .. id .. "/messages?limit=-1", headers)
end
assert(#histories > 0, "no ids in BENCH_CONVERSATION_IDS")
local sent = 0

function request()
  sent = sent + 1
  if sent % 2 == 1 then return send("GET /api/chat/conversations", list) end
  return send("GET /api/chat/conversations/:id/messages?limit=-1", histories[(sent / 2) % #histories + 1])
end
