<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><out>
<xsl:for-each select="//book"><xsl:sort select="price" data-type="number" order="descending"/><p id="{@id}" pos="{position()}"/></xsl:for-each>
<xsl:for-each select="//book"><xsl:sort select="author" order="descending"/><a id="{@id}"/></xsl:for-each>
</out></xsl:template>
</xsl:stylesheet>
