print("arguments " .. select("#", ...))
