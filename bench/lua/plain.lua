-- The request given on the wrk command line, unchanged.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "report.lua")
